// Does a thread of an emulated 32-bit program stay itself once a newer thread
// exists and a signal has made it reload its segment registers? Where the
// threads share one slot for the TEB (qemu-i386's single GDT, own_segments.c),
// the older thread comes back from the signal with the newer one's TEB: its
// thread id and its TLS values are then the newer thread's.
//
// The older thread spins in its own code (so the suspension reaches it by a
// signal, not inside a wait), the main thread suspends it, reads its context
// and resumes it a few times, and the older thread then compares what it sees
// with what it saw at its start. Exit code 0 when every thread is itself.
// Where the fault is, the main thread may never come back from the
// suspension: the older thread stops spinning after a minute all the same,
// and says what it is, so nothing burns on unseen.
#include <windows.h>

#include <stdio.h>

static DWORD Slot;
static volatile LONG Release;
static HANDLE OlderReady, NewerReady, NewerEnd;

struct Seen {
  DWORD id;
  void *tls;
};
static Seen OlderBefore, OlderAfter;

static Seen Now() { return Seen{GetCurrentThreadId(), TlsGetValue(Slot)}; }

static bool Same(const char *who, Seen before, Seen after);

static DWORD WINAPI Older(void *) {
  TlsSetValue(Slot, (void *)(ULONG_PTR)0x01DE);
  OlderBefore = Now();
  SetEvent(OlderReady);
  DWORD start = GetTickCount();  // read from shared memory: no call into Wine
  while (!InterlockedCompareExchange(&Release, 0, 0) && GetTickCount() - start < 60000) {
  }
  OlderAfter = Now();
  return Same("older", OlderBefore, OlderAfter) ? 0 : 1;
}

static DWORD WINAPI Newer(void *) {
  TlsSetValue(Slot, (void *)(ULONG_PTR)0x0E3E);
  SetEvent(NewerReady);
  WaitForSingleObject(NewerEnd, INFINITE);
  return 0;
}

static bool Same(const char *who, Seen before, Seen after) {
  bool same = before.id == after.id && before.tls == after.tls;
  printf("%s thread: id %lu, TLS value %p at its start; id %lu, TLS value %p after the signals: %s\n", who,
         before.id, before.tls, after.id, after.tls, same ? "itself" : "NOT ITSELF");
  fflush(stdout);
  return same;
}

int main() {
  Slot = TlsAlloc();
  OlderReady = CreateEventA(NULL, FALSE, FALSE, NULL);
  NewerReady = CreateEventA(NULL, FALSE, FALSE, NULL);
  NewerEnd = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (Slot == TLS_OUT_OF_INDEXES || !OlderReady || !NewerReady || !NewerEnd) {
    printf("set-up failed: error %lu\n", GetLastError());
    return 2;
  }
  TlsSetValue(Slot, (void *)(ULONG_PTR)0x3A1);
  Seen mainBefore = Now();
  DWORD id;
  HANDLE older = CreateThread(NULL, 0, Older, NULL, 0, &id);
  if (!older || WaitForSingleObject(OlderReady, 60000) != WAIT_OBJECT_0) {
    printf("the older thread did not start: error %lu\n", GetLastError());
    return 2;
  }
  // Started after the older one, so its TEB is the last one put into a shared slot.
  HANDLE newer = CreateThread(NULL, 0, Newer, NULL, 0, &id);
  if (!newer || WaitForSingleObject(NewerReady, 60000) != WAIT_OBJECT_0) {
    printf("the newer thread did not start: error %lu\n", GetLastError());
    return 2;
  }
  for (int i = 0; i < 3; ++i) {
    CONTEXT context;
    ZeroMemory(&context, sizeof context);
    context.ContextFlags = CONTEXT_FULL;
    if (SuspendThread(older) == (DWORD)-1 || !GetThreadContext(older, &context) || ResumeThread(older) == (DWORD)-1) {
      printf("suspending the older thread failed: error %lu\n", GetLastError());
      return 2;
    }
  }
  printf("the older thread was suspended and resumed 3 times\n");
  fflush(stdout);
  InterlockedExchange(&Release, 1);
  DWORD olderEnd = 1;
  if (WaitForSingleObject(older, 60000) != WAIT_OBJECT_0 || !GetExitCodeThread(older, &olderEnd)) {
    printf("the older thread did not end\n");
    return 2;
  }
  SetEvent(NewerEnd);
  WaitForSingleObject(newer, 60000);
  bool ok = Same("main", mainBefore, Now()) && olderEnd == 0;
  // A program that crashes may still end with 0 here: the test looks for this line.
  if (ok) printf("every thread was itself\n");
  fflush(stdout);
  return ok ? 0 : 1;
}
