/* Where a gateway program's code sits. A page of code costs a fault the
   first time it is run, and each fault maps the pages around it, so the
   code and constants that a start with a profile uses are kept together,
   and what only a start as a CGI program uses goes after them, in a block
   of its own at the end of the read-only segment: the translation of the
   request, and what of the C and C++ libraries only it reaches (the local
   time zone, read with sscanf; the number parsers that brings; the
   temporary folder; hash tables). Patterns that name nothing in a given C
   library match nothing. A member that holds the resolver of an IFUNC
   stays where it is: that resolver runs at every start. */
SECTIONS
{
  .text.cgi_mode :
  {
    *libwebcraft_cgi_program.a:*(.text .text.*)
    *libwebcraft_translate.a:*(.text .text.*)
    *libc.a:localtime.o(.text .text.*)
    *libc.a:offtime.o(.text .text.*)
    *libc.a:tzset.o(.text .text.*)
    *libc.a:tzfile.o(.text .text.*)
    *libc.a:isoc99_sscanf.o(.text .text.*)
    *libc.a:vfscanf-internal.o(.text .text.*)
    *libc.a:strto[dfl]*.o(.text .text.*)
    *libc.a:mpn2*.o(.text .text.*)
    *libc.a:tens_in_limb.o(.text .text.*)
    *libc.a:strncase_l-*.o(.text .text.*)
    *libgcc.a:*tf3.o(.text .text.*)
    *libc.a:tempname.o(.text .text.*)
    *libstdc++.a:hashtable_c++0x.o(.text .text.*)
  }
  .rodata.cgi_mode :
  {
    *libwebcraft_cgi_program.a:*(.rodata .rodata.*)
    *libwebcraft_translate.a:*(.rodata .rodata.*)
    *libc.a:localtime.o(.rodata .rodata.*)
    *libc.a:offtime.o(.rodata .rodata.*)
    *libc.a:tzset.o(.rodata .rodata.*)
    *libc.a:tzfile.o(.rodata .rodata.*)
    *libc.a:isoc99_sscanf.o(.rodata .rodata.*)
    *libc.a:vfscanf-internal.o(.rodata .rodata.*)
    *libc.a:strto[dfl]*.o(.rodata .rodata.*)
    *libc.a:mpn2*.o(.rodata .rodata.*)
    *libc.a:tens_in_limb.o(.rodata .rodata.*)
    *libc.a:strncase_l-*.o(.rodata .rodata.*)
    *libgcc.a:*tf3.o(.rodata .rodata.*)
    *libc.a:tempname.o(.rodata .rodata.*)
    *libstdc++.a:hashtable_c++0x.o(.rodata .rodata.*)
  }
}
INSERT AFTER .gcc_except_table;
