# What a release says about itself, read from the files a person edits: the copyright
# line from LICENSE, and the newest entry of CHANGELOG.md, whose version must be the
# project's. Included from the top-level CMakeLists.txt right after project().
# Sets PELOCADES_COPYRIGHT ("Copyright (c) 2026 The Pelocades authors"),
# PELOCADES_COPYRIGHT_HOLDERS ("2026 The Pelocades authors"), PELOCADES_RELEASE_DATE
# (YYYY-MM-DD), PELOCADES_RELEASE_EPOCH (its seconds since 1970) and provides
# pelocades_debian_changelog().

# The two files (a test names others).
if(NOT PELOCADES_LICENSE_FILE)
  set(PELOCADES_LICENSE_FILE ${PROJECT_SOURCE_DIR}/LICENSE)
endif()
if(NOT PELOCADES_CHANGELOG_FILE)
  set(PELOCADES_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
endif()
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PELOCADES_LICENSE_FILE} ${PELOCADES_CHANGELOG_FILE})
endif()
file(STRINGS ${PELOCADES_LICENSE_FILE} copyright_lines REGEX "^Copyright \\(c\\) ")
if(NOT copyright_lines)
  message(FATAL_ERROR "${PELOCADES_LICENSE_FILE} has no line \"Copyright (c) <year> <holders>\"")
endif()
list(GET copyright_lines 0 PELOCADES_COPYRIGHT)
string(REGEX REPLACE "^Copyright \\(c\\) " "" PELOCADES_COPYRIGHT_HOLDERS "${PELOCADES_COPYRIGHT}")

# CHANGELOG.md as a list of entries: "<version>|<date>|<line>|<line>...", one line per
# change with its continuation lines joined to it.
function(pelocades_changelog_entries out)
  file(READ ${PELOCADES_CHANGELOG_FILE} text)
  # CMake splits lists at semicolons: the text's own stand in as "@SEMICOLON@".
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(entries)
  set(entry)
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9][0-9A-Za-z.+~-]*) - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
      if(entry)
        list(APPEND entries "${entry}")
      endif()
      set(entry "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
    elseif(entry AND line MATCHES "^- (.*)$")
      string(APPEND entry "|${CMAKE_MATCH_1}")
    elseif(entry AND line MATCHES "^  +(.*)$")
      string(APPEND entry " ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^##" OR (entry AND line MATCHES "^#"))
      message(FATAL_ERROR "CHANGELOG.md: a heading must read \"## <version> - <YYYY-MM-DD>\": ${line}")
    endif()
  endforeach()
  if(entry)
    list(APPEND entries "${entry}")
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

pelocades_changelog_entries(changelog_entries)
if(NOT changelog_entries)
  message(FATAL_ERROR "CHANGELOG.md has no entry \"## ${PROJECT_VERSION} - <YYYY-MM-DD>\"")
endif()
list(GET changelog_entries 0 newest)
string(REPLACE "|" ";" newest "${newest}")
list(GET newest 0 newest_version)
list(GET newest 1 PELOCADES_RELEASE_DATE)
if(NOT newest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest entry is ${newest_version}, the project's version "
    "${PROJECT_VERSION}: add an entry \"## ${PROJECT_VERSION} - <YYYY-MM-DD>\" at its top")
endif()

# The days from 1970-01-01 to a YYYY-MM-DD date (from the civil date).
function(pelocades_days_since_epoch date out)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${date}")
  math(EXPR y "${CMAKE_MATCH_1}")
  math(EXPR m "${CMAKE_MATCH_2}")
  math(EXPR d "${CMAKE_MATCH_3}")
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR mp "${m} + 9")
  else()
    math(EXPR mp "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()

# The release date as seconds since 1970 (its midnight, UTC): the date of what a build
# makes that has no commit to take one from.
pelocades_days_since_epoch(${PELOCADES_RELEASE_DATE} release_days)
math(EXPR PELOCADES_RELEASE_EPOCH "${release_days} * 86400")

# "Fri, 25 Dec 2026 00:00:00 +0000" for a YYYY-MM-DD date (1970-01-01 was a Thursday).
function(pelocades_rfc2822_date date out)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${date}")
  math(EXPR m "${CMAKE_MATCH_2}")
  pelocades_days_since_epoch(${date} days)
  math(EXPR wd "(${days} + 4) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${wd} weekday)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR mi "${m} - 1")
  list(GET months ${mi} month)
  string(SUBSTRING "${date}" 8 2 dd)
  string(SUBSTRING "${date}" 0 4 yyyy)
  set(${out} "${weekday}, ${dd} ${month} ${yyyy} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# Writes the Debian changelog of package `package` from CHANGELOG.md, every entry
# signed by `maintainer` on its date.
function(pelocades_debian_changelog package maintainer out)
  pelocades_changelog_entries(entries)
  set(text "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" fields "${entry}")
    list(POP_FRONT fields version date)
    pelocades_rfc2822_date(${date} when)
    if(text)
      string(APPEND text "\n")
    endif()
    string(APPEND text "${package} (${version}) unstable; urgency=medium\n\n")
    foreach(change IN LISTS fields)
      # Wrapped at 76 columns: "  * " then "    " before each further line.
      string(REGEX MATCHALL "[^ ]+" words "${change}")
      set(line "  *")
      foreach(word IN LISTS words)
        string(REPLACE "@SEMICOLON@" ";" probe "${line} ${word}")
        string(LENGTH "${probe}" length)
        if(length GREATER 76 AND NOT line STREQUAL "  *" AND NOT line STREQUAL "   ")
          string(APPEND text "${line}\n")
          set(line "   ")
        endif()
        string(APPEND line " ${word}")
      endforeach()
      string(APPEND text "${line}\n")
    endforeach()
    string(REPLACE "@SEMICOLON@" ";" text "${text}")
    string(APPEND text "\n -- ${maintainer}  ${when}\n")
  endforeach()
  file(WRITE ${out}.new "${text}")
  configure_file(${out}.new ${out} COPYONLY)  # touched only when it changes
endfunction()

