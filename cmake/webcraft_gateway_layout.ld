/* Where a gateway program's code sits. A page of code costs a fault the
   first time it is run, and each fault maps the pages around it, so the
   code that a start with a profile runs is kept together and the code that
   serves a start as a CGI program goes after it, in a block of its own,
   and so do its constants: the
   translation of the request, and what of the C library only it reaches
   (the local time zone, read with sscanf, and the number parsers that
   brings). Patterns that name nothing in a given C library match nothing.
   The resolver of an IFUNC runs at every start, so a member that holds
   one stays where it is. */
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
