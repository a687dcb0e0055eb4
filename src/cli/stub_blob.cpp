// The default stub image, assembled into the tool at build time from
// MENDREL_STUB_FILE. Built only when the tool carries a stub.
#ifdef _WIN32
#define MENDREL_RODATA ".section .rdata,\"dr\"\n"
#else
#define MENDREL_RODATA ".section .rodata\n"
#endif

__asm__(MENDREL_RODATA
        ".balign 16\n"
        "mendrel_stub_begin:\n"
        ".incbin \"" MENDREL_STUB_FILE "\"\n"
        "mendrel_stub_end:\n"
        ".balign 4\n"
        "mendrel_stub_bounds:\n"
        ".long mendrel_stub_begin - mendrel_stub_bounds\n"
        ".long mendrel_stub_end - mendrel_stub_begin\n"
        ".globl mendrel_stub_bounds\n");
