# Writes the desktop entry at install time with Exec naming the installed program.
# In: desktop_in, desktop_out, bindir (relative to the prefix or absolute), and the
# install-time CMAKE_INSTALL_PREFIX.
if(IS_ABSOLUTE "${bindir}")
  set(program "${bindir}/pelocades")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${bindir}/pelocades")
endif()
# Exec quoting: inside double quotes, backslash, quote, backquote and dollar are
# escaped with a backslash; then the value as a whole escapes its backslashes.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(PELOCADES_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" PELOCADES_EXEC "${PELOCADES_EXEC}")
configure_file("${desktop_in}" "${desktop_out}" @ONLY)
