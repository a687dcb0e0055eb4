#include "digest.h"

#include <stdio.h>

#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <pthread.h>
#endif

#ifdef _WIN32
namespace {
struct CngHash {
  BCRYPT_ALG_HANDLE Algorithm = NULL;
  BCRYPT_HASH_HANDLE Hash = NULL;
};
}  // namespace

Sha256Digest::Sha256Digest() : state_(NULL) {
  CngHash *h = new CngHash;
  if (BCryptOpenAlgorithmProvider(&h->Algorithm, BCRYPT_SHA256_ALGORITHM, NULL, 0) != 0 ||
      BCryptCreateHash(h->Algorithm, &h->Hash, NULL, 0, NULL, 0, 0) != 0) {
    if (h->Algorithm) BCryptCloseAlgorithmProvider(h->Algorithm, 0);
    delete h;
    return;
  }
  state_ = h;
}

Sha256Digest::~Sha256Digest() {
  CngHash *h = (CngHash *)state_;
  if (!h) return;
  BCryptDestroyHash(h->Hash);
  BCryptCloseAlgorithmProvider(h->Algorithm, 0);
  delete h;
}

void Sha256Digest::Update(const void *data, size_t length) {
  CngHash *h = (CngHash *)state_;
  const uint8_t *p = (const uint8_t *)data;
  while (length) {
    ULONG chunk = length > 0x40000000u ? 0x40000000u : (ULONG)length;
    BCryptHashData(h->Hash, (PUCHAR)p, chunk, 0);
    p += chunk;
    length -= chunk;
  }
}

void Sha256Digest::Finish(uint8_t digest[DigestSize]) {
  BCryptFinishHash(((CngHash *)state_)->Hash, digest, DigestSize, 0);
}
#else
Sha256Digest::Sha256Digest() : state_(NULL) {
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  if (context && EVP_DigestInit_ex(context, EVP_sha256(), NULL) == 1) {
    state_ = context;
  } else {
    EVP_MD_CTX_free(context);
  }
}

Sha256Digest::~Sha256Digest() { EVP_MD_CTX_free((EVP_MD_CTX *)state_); }

void Sha256Digest::Update(const void *data, size_t length) { EVP_DigestUpdate((EVP_MD_CTX *)state_, data, length); }

void Sha256Digest::Finish(uint8_t digest[DigestSize]) {
  unsigned int size = 0;
  EVP_DigestFinal_ex((EVP_MD_CTX *)state_, digest, &size);
}
#endif

bool Sha256Digest::Valid() const { return state_ != NULL; }

std::string HexText(const uint8_t *bytes, size_t length) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < length; i++) {
    snprintf(two, sizeof two, "%02x", bytes[i]);
    text += two;
  }
  return text;
}

void MakeBlockRoom(std::vector<uint8_t> *buffer, size_t blockSize) { buffer->resize(blockSize + 2 * PagePhases); }

// Counted from the first page boundary inside the buffer.
uint8_t *BlockAtPhase(std::vector<uint8_t> &buffer, size_t phase) {
  uintptr_t start = (uintptr_t)buffer.data();
  uintptr_t page = (start + PagePhases - 1) & ~(uintptr_t)(PagePhases - 1);
  return buffer.data() + (page - start) + phase % PagePhases;
}

#ifdef _WIN32
// The Windows tool hashes in line: its copy is not the one measured against cat.
struct BackgroundHash::Shared {
  Sha256Digest Digest;
  std::vector<uint8_t> Buffer;
  uint8_t *Block = NULL;
};

BackgroundHash::BackgroundHash(size_t blockSize) : shared_(new Shared) { MakeBlockRoom(&shared_->Buffer, blockSize); }
BackgroundHash::~BackgroundHash() { delete shared_; }
bool BackgroundHash::Valid() const { return shared_->Digest.Valid(); }
uint8_t *BackgroundHash::Acquire(size_t phase) { return shared_->Block = BlockAtPhase(shared_->Buffer, phase); }
void BackgroundHash::Submit(size_t length) { shared_->Digest.Update(shared_->Block, length); }
void BackgroundHash::Finish(uint8_t digest[DigestSize]) { shared_->Digest.Finish(digest); }
#else
// A ring of buffers: the copy fills them in turn, the hashing thread empties
// them in the same order. Eight of the copy's 256 KiB blocks let either side
// run ahead of the other for a while (measured: four were as fast here).
struct BackgroundHash::Shared {
  static const size_t Slots = 8;
  Sha256Digest Digest;
  std::vector<uint8_t> Buffers[Slots];
  uint8_t *Blocks[Slots];  // where each slot's block starts
  size_t Lengths[Slots];
  size_t Head = 0;    // the next buffer for the copy
  size_t Tail = 0;    // the next buffer to hash
  size_t Queued = 0;  // filled and not yet hashed (the one being hashed included)
  bool Done = false;
  bool Started = false;
  pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t Changed = PTHREAD_COND_INITIALIZER;
  pthread_t Thread;

  static void *Run(void *self) {
    Shared &s = *(Shared *)self;
    pthread_mutex_lock(&s.Lock);
    for (;;) {
      while (!s.Queued && !s.Done) pthread_cond_wait(&s.Changed, &s.Lock);
      if (!s.Queued) break;
      size_t slot = s.Tail;
      pthread_mutex_unlock(&s.Lock);
      s.Digest.Update(s.Blocks[slot], s.Lengths[slot]);
      pthread_mutex_lock(&s.Lock);
      s.Tail = (s.Tail + 1) % Slots;
      --s.Queued;
      pthread_cond_broadcast(&s.Changed);
    }
    pthread_mutex_unlock(&s.Lock);
    return NULL;
  }

  void Stop() {
    if (!Started) return;
    pthread_mutex_lock(&Lock);
    Done = true;
    pthread_cond_broadcast(&Changed);
    pthread_mutex_unlock(&Lock);
    pthread_join(Thread, NULL);
    Started = false;
  }
};

BackgroundHash::BackgroundHash(size_t blockSize) : shared_(new Shared) {
  for (std::vector<uint8_t> &buffer : shared_->Buffers) MakeBlockRoom(&buffer, blockSize);
  shared_->Started = shared_->Digest.Valid() && pthread_create(&shared_->Thread, NULL, Shared::Run, shared_) == 0;
}

BackgroundHash::~BackgroundHash() {
  shared_->Stop();
  delete shared_;
}

bool BackgroundHash::Valid() const { return shared_->Started; }

uint8_t *BackgroundHash::Acquire(size_t phase) {
  Shared &s = *shared_;
  pthread_mutex_lock(&s.Lock);
  while (s.Queued == Shared::Slots) pthread_cond_wait(&s.Changed, &s.Lock);
  uint8_t *buffer = s.Blocks[s.Head] = BlockAtPhase(s.Buffers[s.Head], phase);
  pthread_mutex_unlock(&s.Lock);
  return buffer;
}

void BackgroundHash::Submit(size_t length) {
  Shared &s = *shared_;
  pthread_mutex_lock(&s.Lock);
  s.Lengths[s.Head] = length;
  s.Head = (s.Head + 1) % Shared::Slots;
  ++s.Queued;
  pthread_cond_broadcast(&s.Changed);
  pthread_mutex_unlock(&s.Lock);
}

void BackgroundHash::Finish(uint8_t digest[DigestSize]) {
  shared_->Stop();
  shared_->Digest.Finish(digest);
}
#endif
