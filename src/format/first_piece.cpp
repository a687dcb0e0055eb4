/*
 * Narrows the end of piece 1's data in steps, from the file's end to the certificate table to the
 * recorded length, checking each bound before the next relies on it.
 */
#include "first_piece.h"

FirstPieceResult FindFirstPieceData(const PeSource &source, uint64_t fileSize, uint64_t dataStart,
                                    const PeCertificateTable &table, const PieceSums *sums, uint64_t *dataLength) {
  *dataLength = fileSize - dataStart;
  if (!IsSigned(table)) return FirstPieceOk;  // as ever
  if (table.Offset < dataStart || table.Size == 0 || table.Offset + (uint64_t)table.Size != fileSize)
    return FirstPieceBadTable;
  uint64_t room = table.Offset - dataStart;
  *dataLength = room;
  if (!sums || !HasFileDigest(*sums)) return FirstPieceOk;
  uint64_t length = sums->FirstDataLength;
  // Testing length > room first keeps the unsigned subtraction from wrapping, and the limit keeps
  // count within padding: with room 1000, length 993 leaves 7 bytes and passes, 992 leaves 8 and
  // fails.
  if (length > room || room - length > MaxSigningPadding) return FirstPieceBadLength;
  *dataLength = length;
  uint8_t padding[MaxSigningPadding];
  uint32_t count = (uint32_t)(room - length);
  if (count && !source.ReadAt(source.Context, (uint32_t)(dataStart + length), padding, count)) return FirstPiecePadding;
  for (uint32_t i = 0; i < count; i++)
    if (padding[i]) return FirstPiecePadding;
  return FirstPieceOk;
}
