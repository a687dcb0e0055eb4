// Where piece 1's data ends in the self-joining file. Unsigned, it runs to
// the end of the file. Signed (Authenticode), the signing tool has padded
// the file to a multiple of 8 bytes and appended its certificate table, and
// the security directory says where that table lies: piece 1's data then
// ends before the padding, at the length the checksum record gives.
// Portable (no windows.h): the stub and the tool both decide by it.
#ifndef MENDREL_FIRST_PIECE_H
#define MENDREL_FIRST_PIECE_H

#include <stdint.h>

#include "pe_resource.h"
#include "piece_sums.h"

// A signing tool pads with fewer than 8 zero bytes.
const uint32_t MaxSigningPadding = 7;

enum FirstPieceResult {
  FirstPieceOk = 0,
  FirstPieceBadTable,   // the certificate table does not start after the payload header and run to the end of the file
  FirstPieceBadLength,  // the recorded length does not end within 7 bytes before the table
  FirstPiecePadding     // what lies between piece 1's data and the table is not zeros (or cannot be read)
};

// Whether the security directory names a certificate table at all.
inline bool IsSigned(const PeCertificateTable &table) { return table.Offset || table.Size; }

// fileSize: the self-joining file's length; dataStart: where piece 1's
// data starts (the stub's length plus the header's); table: the file's
// security directory; sums: its checksum record, or NULL. On FirstPieceOk,
// *dataLength is the length of piece 1's data. A signed file whose record
// carries no length (version 1, not stamped: a set from before signing was
// known) takes its data up to the table, as a reader of the format alone
// would. Every other result makes the self-joining file corrupted.
FirstPieceResult FindFirstPieceData(const PeSource &source, uint64_t fileSize, uint64_t dataStart,
                                    const PeCertificateTable &table, const PieceSums *sums, uint64_t *dataLength);

#endif
