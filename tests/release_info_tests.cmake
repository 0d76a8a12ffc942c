# The release information read from LICENSE and CHANGELOG.md (install/release_info.cmake),
# on small fixtures:  cmake -DSOURCE=<source dir> -DWORK=<scratch dir> -P release_info_tests.cmake
# The Debian changelog and the AppStream releases made from a changelog of two entries
# (a semicolon, code and XML's own characters in the text, a long line wrapped, the
# dates' weekdays), and the faults that stop a configure: a version that is not the
# newest entry's, a heading of another form, no copyright line.
cmake_minimum_required(VERSION 3.25)
set(failures 0)
macro(expect_equal actual expected what)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(SEND_ERROR "${what}:\n--- got\n${actual}\n--- expected\n${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/LICENSE "MIT License\n\nCopyright (c) 2031 Some Authors\n\nText.\n")
file(WRITE ${WORK}/CHANGELOG.md [=[
# Changelog

Words before the first entry are not in it.

## 2.1 - 2032-02-29

- A change with a semicolon; and then a great many more words than fit on one line of a
  Debian changelog, so that it is wrapped.
- Another, with `code` & <angle brackets>.

## 2.0 - 1970-01-01

- The first.
]=])

# A configure of its own, in a child cmake, for each fault: it must stop, saying why.
function(expect_stop what version changelog licence pattern)
  file(WRITE ${WORK}/child.cmake "
    set(PROJECT_SOURCE_DIR ${WORK})
    set(PROJECT_VERSION ${version})
    set(PELOCADES_CHANGELOG_FILE ${changelog})
    set(PELOCADES_LICENSE_FILE ${licence})
    include(${SOURCE}/install/release_info.cmake)
  ")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK}/child.cmake
    RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")  # CMake wraps long messages
  if(status EQUAL 0 OR NOT err MATCHES "${pattern}")
    message(SEND_ERROR "${what}: status ${status}, said: ${err}")
    math(EXPR failures "${failures} + 1" OUTPUT_FORMAT DECIMAL)
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

expect_stop("a version that is not the newest entry's" 2.0 ${WORK}/CHANGELOG.md ${WORK}/LICENSE
  "newest entry is 2.1, the project's version 2.0")
file(WRITE ${WORK}/bad-heading.md "## 2.1 (2032-02-29)\n\n- A change.\n")
expect_stop("a heading of another form" 2.1 ${WORK}/bad-heading.md ${WORK}/LICENSE
  "a heading must read")
file(WRITE ${WORK}/no-copyright "MIT License\n\nText.\n")
expect_stop("a licence without its copyright line" 2.1 ${WORK}/CHANGELOG.md ${WORK}/no-copyright
  "has no line \"Copyright")

set(PROJECT_SOURCE_DIR ${WORK})
set(PROJECT_VERSION 2.1)
include(${SOURCE}/install/release_info.cmake)
expect_equal("${PELOCADES_COPYRIGHT}" "Copyright (c) 2031 Some Authors" "the copyright line")
expect_equal("${PELOCADES_COPYRIGHT_HOLDERS}" "2031 Some Authors" "the holders")
expect_equal("${PELOCADES_RELEASE_DATE}" "2032-02-29" "the release date")
expect_equal("${PELOCADES_RELEASE_EPOCH}" "1961625600" "the release date's seconds")

foreach(row "2026-12-25|Fri, 25 Dec 2026" "2000-02-29|Tue, 29 Feb 2000" "1970-01-01|Thu, 01 Jan 1970"
            "2024-03-01|Fri, 01 Mar 2024" "2099-12-31|Thu, 31 Dec 2099" "2001-01-07|Sun, 07 Jan 2001")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 date)
  list(GET row 1 expected)
  pelocades_rfc2822_date(${date} got)
  expect_equal("${got}" "${expected} 00:00:00 +0000" "the date of ${date}")
endforeach()

pelocades_debian_changelog(game "The Authors <a@b.example>" ${WORK}/changelog)
file(READ ${WORK}/changelog got)
expect_equal("${got}" [=[
game (2.1) unstable; urgency=medium

  * A change with a semicolon; and then a great many more words than fit on
    one line of a Debian changelog, so that it is wrapped.
  * Another, with `code` & <angle brackets>.

 -- The Authors <a@b.example>  Sun, 29 Feb 2032 00:00:00 +0000

game (2.0) unstable; urgency=medium

  * The first.

 -- The Authors <a@b.example>  Thu, 01 Jan 1970 00:00:00 +0000
]=] "the Debian changelog")

pelocades_appstream_releases(got)
expect_equal("${got}" [=[
    <release version="2.1" date="2032-02-29">
      <description>
        <ul>
          <li>A change with a semicolon; and then a great many more words than fit on one line of a Debian changelog, so that it is wrapped.</li>
          <li>Another, with <code>code</code> &amp; &lt;angle brackets&gt;.</li>
        </ul>
      </description>
    </release>
    <release version="2.0" date="1970-01-01">
      <description>
        <ul>
          <li>The first.</li>
        </ul>
      </description>
    </release>]=] "the AppStream releases")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} release-information checks failed")
endif()
message(STATUS "release information: the copyright, the dates, the Debian changelog, the AppStream releases and three faults checked")
