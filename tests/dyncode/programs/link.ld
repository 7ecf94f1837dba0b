/* Guest test programs: one flat image linked at the start of user RAM. */
ENTRY(_start)
SECTIONS
{
  . = 0x80010000;
  .text : { *(.text*) }
  .rodata : { *(.rodata*) }
  .data : { *(.data*) *(.sdata*) }
  .bss : { *(.sbss*) *(.bss*) *(COMMON) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.gnu.attributes) *(.comment) *(.note*) }
}
