// The tool's SHA-256, through the system's library (OpenSSL's libcrypto on
// Linux, which takes the processor's SHA instructions where it has them;
// CNG's bcrypt on Windows), and a hasher that runs beside a copy on a
// thread of its own, so that a join checked by SHA-256 costs little more
// than one that is not.
#ifndef MENDREL_CLI_DIGEST_H
#define MENDREL_CLI_DIGEST_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

const size_t DigestSize = 32;

class Sha256Digest {
 public:
  Sha256Digest();
  ~Sha256Digest();
  Sha256Digest(const Sha256Digest &) = delete;
  Sha256Digest &operator=(const Sha256Digest &) = delete;
  // False when the library cannot give a SHA-256 (then nothing else works).
  bool Valid() const;
  void Update(const void *data, size_t length);
  // The digest of everything fed since construction; once only.
  void Finish(uint8_t digest[DigestSize]);

 private:
  void *state_;
};

std::string HexText(const uint8_t *bytes, size_t length);

// A copy's blocks may start anywhere in a page (where, the copy chooses
// against the offsets it reads and writes): PagePhases places, each of them
// phase bytes past a 4 KiB boundary. MakeBlockRoom sizes a buffer for a
// block of blockSize bytes at any phase; BlockAtPhase is where it starts.
const size_t PagePhases = 4096;
void MakeBlockRoom(std::vector<uint8_t> *buffer, size_t blockSize);
uint8_t *BlockAtPhase(std::vector<uint8_t> &buffer, size_t phase);

// Blocks of a copy handed to a thread that hashes them in order, while the
// copy goes on with the next. The copy takes a free buffer (Acquire), fills
// it, and hands it over (Submit); Finish waits for the last block. Where
// threads are not to be had, Submit hashes at once.
class BackgroundHash {
 public:
  explicit BackgroundHash(size_t blockSize);
  ~BackgroundHash();
  BackgroundHash(const BackgroundHash &) = delete;
  BackgroundHash &operator=(const BackgroundHash &) = delete;
  bool Valid() const;
  // A buffer of blockSize bytes, starting phase bytes past a 4 KiB boundary,
  // free to fill; waits while every one is queued.
  uint8_t *Acquire(size_t phase);
  // The buffer last acquired, holding length bytes to hash.
  void Submit(size_t length);
  // Waits for every block submitted and writes the digest; once only.
  void Finish(uint8_t digest[DigestSize]);

 private:
  struct Shared;
  Shared *shared_;
};

#endif
