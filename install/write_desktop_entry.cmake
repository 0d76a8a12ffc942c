# Writes, at install time, the menu launcher naming the installed program and the
# desktop entry naming the launcher, both by full path.
# In: desktop_in, desktop_out, launcher_in, launcher_out, bindir and libexecdir
# (relative to the prefix or absolute), and the install-time CMAKE_INSTALL_PREFIX.
function(installed_path dir name out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}/${name}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}/${name}" PARENT_SCOPE)
  endif()
endfunction()
installed_path("${bindir}" pelocades program)
installed_path("${libexecdir}" pelocades/pelocades-menu launcher)

# The launcher is a shell script: the program's path in single quotes, each single
# quote in it as '\''.
string(REPLACE "'" "'\\''" quoted_sh "${program}")
set(PELOCADES_PROGRAM_SH "'${quoted_sh}'")
configure_file("${launcher_in}" "${launcher_out}" @ONLY)

# Exec quoting: inside double quotes, backslash, quote, backquote and dollar are
# escaped with a backslash; then the value as a whole escapes its backslashes.
string(REPLACE "\\" "\\\\" quoted "${launcher}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(PELOCADES_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" PELOCADES_EXEC "${PELOCADES_EXEC}")
configure_file("${desktop_in}" "${desktop_out}" @ONLY)
