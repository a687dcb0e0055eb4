/* Output sections of the stub: each one costs up to 511 bytes of padding in
   the file, so the image has as few as its protections allow.
   .text   read and execute: code, constant data and, on x86_64, the unwind
           data (.xdata) that the function table points at
   .pdata  read: the x86_64 function table (the loader finds it by this name)
   .idata  read and write: the import tables, then the data and the zeros;
           ld fills the import directory from a section of this name
   .rsrc   the resources; .reloc the base relocations (ld's own)
   After linking, tools/pack_headers cuts the import lookup tables off the
   end of .idata and moves the base relocations into .pdata's spare end
   where they fit (x86_64), which takes .reloc out of the file.
   No section is both writable and executable. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    *(.xdata*)
  }
  .pdata BLOCK(__section_alignment__) :
  {
    KEEP(*(.pdata*))
  }
  /DISCARD/ :
  {
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
    *(.debug*)
    *(.zdebug*)
    *(.eh_frame*)
    /* Each imported function's member of an import library adds four bytes
       here that only name its library's head to the archive search; the
       library's name itself comes from its tail member. */
    *lib*.a:lib*s[0-9][0-9][0-9][0-9][0-9].o(.idata$7)
  }
  .idata BLOCK(__section_alignment__) :
  {
    KEEP(SORT(*)(.idata$2))
    KEEP(SORT(*)(.idata$3))
    /* These zeroes mark the end of the import list. */
    LONG(0); LONG(0); LONG(0); LONG(0); LONG(0);
    /* The address tables hold pointers: 8 bytes in the 64-bit image (the
       one based above 4 GiB), 4 on i686. */
    . = ALIGN(__image_base__ > 0xFFFFFFFF ? 8 : 4);
    __IAT_start__ = .;
    SORT(*)(.idata$5)
    __IAT_end__ = .;
    KEEP(SORT(*)(.idata$6))
    KEEP(SORT(*)(.idata$7))
    /* Nothing in this program runs constructors or sets up thread-local
       data (there is no C runtime): any such section fails the link below. */
    __stub_unrun_start__ = .;
    *(.ctors) *(.ctors.*) *(.dtors) *(.dtors.*) *(.init_array*) *(.fini_array*) *(.tls) *(.tls$*) *(.CRT$*)
    __stub_unrun_end__ = .;
    *(.data)
    *(SORT(.data$*))
    /* The lookup tables repeat the address tables; last, so that
       pack_headers can cut them off the file (the loader then reads the
       names through the address tables). */
    KEEP(SORT(*)(.idata$4))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP(*(.rsrc))
    KEEP(*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
}
ASSERT(__stub_unrun_end__ == __stub_unrun_start__,
       "the stub has a constructor or thread-local data, which nothing would run or set up")
