# What a Windows build needs beyond the common rules, included from the top-level
# CMakeLists.txt: a small, stripped, static program that two builds give alike.

if(MINGW)
  # Release builds lose their symbols: the program is then about 400 KB.
  add_link_options($<$<CONFIG:Release,MinSizeRel>:-s>)
endif()

if(MINGW)
  # Address-space layout randomisation (with 64-bit addresses), no execution from data
  # pages, and no link time in the header, so that two builds give the same bytes.
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat LINKER:--high-entropy-va
    LINKER:--no-insert-timestamp)
endif()
