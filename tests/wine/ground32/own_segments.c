/* Preloaded into the emulated 32-bit Wine loader (ground32.py): gives every
 * thread segment selectors of its own.
 *
 * On i386 the C library reaches its thread data through %gs, and 32-bit Wine
 * reaches the TEB through %fs. Both take one thread-local slot of the GDT and
 * load the same selector in every thread, relying on the kernel to keep a
 * copy of the GDT per thread. qemu-i386 in user mode keeps one GDT for the
 * whole process: each new thread overwrites the slot, and an older thread
 * that reloads the selector (qemu does so on every return from a signal
 * handler, Wine in its handlers) runs on with the newest thread's data. With
 * the TEB, the thread's id, last error, message queue and server pipe change
 * under it; with the C library's data, its per-thread heap cache, errno and
 * the owner it writes into a recursive mutex would be another thread's. Seen
 * as the stub's worker thread taking another thread's id in the middle of
 * the open and save-as dialogs, which then never appeared; with the TEB
 * alone mended, they still hung at times.
 *
 * So each thread gets an LDT entry of its own, holding the base its %gs has
 * when it starts, and %gs is reloaded with it; and the GDT's free slots are
 * taken before Wine starts, which makes Wine give each thread's TEB an LDT
 * entry too (its fallback where set_thread_area fails). The LDT is shared as
 * well, but no two threads use the same entry. The C library makes a new
 * thread's slot from the entry number of its creator's %gs, so the creator
 * holds the GDT slot again, with its own base, while pthread_create runs.
 * Built against the ground's own i386 C library (ground32.py). */

typedef unsigned long pthread_t;
typedef struct pthread_attr pthread_attr_t;
void *dlsym(void *handle, const char *name);
void *malloc(unsigned int size);
void free(void *block);
int unsetenv(const char *name);
#define RTLD_NEXT ((void *)-1L)

struct user_desc {
  unsigned int entry_number;
  unsigned int base_addr;
  unsigned int limit;
  unsigned int flags; /* seg_32bit, limit_in_pages, useable: a flat data segment */
};

enum { SYS_modify_ldt = 123, SYS_sched_yield = 158, SYS_rt_sigprocmask = 175, SYS_set_thread_area = 243 };
enum { MODIFY_LDT_WRITE = 0x11, SIG_BLOCK = 0, SIG_SETMASK = 2, SIGSET_BYTES = 8, ENOSYS = 38 };
enum { GDT_TLS_SLOTS = 3, FLAT_DATA = 0x51, LIMIT_4G = 0xFFFFF };
/* Wine leaves the LDT below this entry to the C library when %gs is there. */
enum { LDT_FOR_LIBC = 512 };

static int NextEntry = 1;
static unsigned short SharedGs; /* the C library's GDT slot, as loaded at start */
static int SlotLock;

static long Syscall4(long number, long a, long b, long c, long d) {
  long result;
  __asm__ volatile("int $0x80" : "=a"(result) : "0"(number), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
  return result;
}

static unsigned short Gs(void) {
  unsigned short selector;
  __asm__ volatile("movw %%gs, %0" : "=r"(selector));
  return selector;
}

static void LoadGs(unsigned short selector) {
  __asm__ volatile("movw %0, %%gs" : : "r"(selector) : "memory");
}

/* The base of %gs: the C library's thread control block, whose first word
 * points to itself. */
static unsigned int GsBase(void) {
  unsigned int base;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(base));
  return base;
}

/* The calling thread's %gs, moved to an LDT entry of its own with the same
 * base. When the entries run out, the thread keeps the shared slot. */
static void OwnGs(void) {
  unsigned int base = GsBase();
  int entry = __atomic_fetch_add(&NextEntry, 1, __ATOMIC_RELAXED);
  if (entry >= LDT_FOR_LIBC) return;
  struct user_desc desc = {(unsigned int)entry, base, LIMIT_4G, FLAT_DATA};
  if (Syscall4(SYS_modify_ldt, MODIFY_LDT_WRITE, (long)&desc, sizeof desc, 0) < 0) return;
  LoadGs((unsigned short)(entry << 3 | 7)); /* LDT, ring 3 */
}

static void TakeFreeGdtSlots(void) {
  for (int i = 0; i < GDT_TLS_SLOTS; ++i) {
    struct user_desc slot = {0xFFFFFFFFu, 0, LIMIT_4G, FLAT_DATA}; /* -1: the first free one */
    if (Syscall4(SYS_set_thread_area, (long)&slot, 0, 0, 0) < 0) break; /* none left */
  }
}

static void Start(void) {
  SharedGs = Gs();
  TakeFreeGdtSlots();
  OwnGs();
  /* Read by the loader already; a 64-bit program started from here would
   * only complain about it. A 32-bit one goes through the wrapper again. */
  unsetenv("LD_PRELOAD");
}

__attribute__((section(".init_array"), used)) static void (*const start_process)(void) = Start;

struct ThreadStart {
  void *(*routine)(void *);
  void *arg;
  unsigned char mask[SIGSET_BYTES]; /* the creator's signal mask, for the thread */
};

static void *ThreadEntry(void *param) {
  struct ThreadStart start = *(struct ThreadStart *)param;
  free(param);
  /* Signals stay blocked until %gs is the thread's own: a handler's return
   * would reload the shared slot, which another thread may have taken. */
  OwnGs();
  Syscall4(SYS_rt_sigprocmask, SIG_SETMASK, (long)start.mask, 0, SIGSET_BYTES);
  return start.routine(start.arg);
}

typedef int CreateFn(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*routine)(void *), void *arg) {
  static CreateFn *create;
  if (!create) create = (CreateFn *)dlsym(RTLD_NEXT, "pthread_create");
  if (!create) return ENOSYS;
  unsigned short own = Gs();
  struct ThreadStart *start = (struct ThreadStart *)malloc(sizeof *start);
  if (!start || own == SharedGs) {
    free(start);
    return create(thread, attr, routine, arg);
  }
  start->routine = routine;
  start->arg = arg;
  unsigned char all[SIGSET_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  unsigned char mask[SIGSET_BYTES];
  Syscall4(SYS_rt_sigprocmask, SIG_BLOCK, (long)all, (long)mask, SIGSET_BYTES);
  __builtin_memcpy(start->mask, mask, SIGSET_BYTES);
  while (__atomic_exchange_n(&SlotLock, 1, __ATOMIC_ACQUIRE)) Syscall4(SYS_sched_yield, 0, 0, 0, 0);
  /* The shared slot, with this thread's base, for as long as the C library
   * reads %gs to make the new thread's slot. */
  struct user_desc slot = {(unsigned int)(SharedGs >> 3), GsBase(), LIMIT_4G, FLAT_DATA};
  int result = ENOSYS;
  if (Syscall4(SYS_set_thread_area, (long)&slot, 0, 0, 0) == 0) {
    LoadGs(SharedGs);
    result = create(thread, attr, ThreadEntry, start);
    LoadGs(own);
  }
  __atomic_store_n(&SlotLock, 0, __ATOMIC_RELEASE);
  Syscall4(SYS_rt_sigprocmask, SIG_SETMASK, (long)mask, 0, SIGSET_BYTES);
  if (result != 0) free(start);  /* else the thread frees it */
  return result;
}
