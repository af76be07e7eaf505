# Tests of cmake/ReleaseNotes.cmake: the AppStream releases and the Debian changelog made from a
# changelog, and the changelogs it refuses. Each case runs the reader in a child CMake, since a
# refused changelog ends the configuration.
#
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -P ReleaseNotesTest.cmake
cmake_minimum_required(VERSION 3.25)
set(failures 0)

macro(fail what)
  message("FAIL: ${what}\n  changelog:\n${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# Reads `text` as the changelog of project version `version`. Sets ok, error, xml, deb, date.
macro(read_notes text version)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(WRITE ${WORK_DIR}/Changelog.txt "${text}")
  file(WRITE ${WORK_DIR}/driver.cmake "
set(PROJECT_VERSION ${version})
include(${SOURCE_DIR}/cmake/ReleaseNotes.cmake)
qm_read_release_notes(${WORK_DIR}/Changelog.txt \"Maker <m@maker.example>\")
file(WRITE ${WORK_DIR}/xml \"\${QM_RELEASES_XML}\")
file(WRITE ${WORK_DIR}/deb \"\${QM_DEBIAN_CHANGELOG}\")
file(WRITE ${WORK_DIR}/date \"\${QM_RELEASE_DATE}\")
")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK_DIR}/driver.cmake
                  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  set(ok FALSE)
  set(xml "")
  set(deb "")
  set(date "")
  if(result EQUAL 0)
    set(ok TRUE)
    file(READ ${WORK_DIR}/xml xml)
    file(READ ${WORK_DIR}/deb deb)
    file(READ ${WORK_DIR}/date date)
  endif()
endmacro()

# A changelog with a title, continued items, characters XML escapes and a semicolon.
string(CONCAT text "Title line\n\n"
                   "2.0 (2027-03-01)\n- A & B <c>; d\n  continued here\n- Second\n\n"
                   "1.0 (2026-12-17)\n- First\n")
read_notes("${text}" 2.0)
if(NOT ok)
  fail("a good changelog is not read: ${error}")
endif()
if(NOT date STREQUAL "2027-03-01")
  fail("newest date: ${date}")
endif()
string(FIND "${xml}" "<release version=\"2.0\" date=\"2027-03-01\">" at2)
string(FIND "${xml}" "<release version=\"1.0\" date=\"2026-12-17\">" at1)
if(at2 EQUAL -1 OR NOT at1 GREATER at2)
  fail("both releases, newest first:\n${xml}")
endif()
string(FIND "${xml}" "<li>A &amp; B &lt;c&gt;; d continued here</li>" at)
if(at EQUAL -1)
  fail("the continued item, escaped:\n${xml}")
endif()
string(CONCAT expected "quillmere (2.0) unstable; urgency=medium\n\n"
                       "  * A & B <c>; d continued here\n  * Second\n\n"
                       " -- Maker <m@maker.example>  Mon, 01 Mar 2027 12:00:00 +0000\n")
string(FIND "${deb}" "${expected}" at)
if(NOT at EQUAL 0)
  fail("the Debian changelog:\n${deb}")
endif()
string(FIND "${deb}" "1.0" at)
if(NOT at EQUAL -1)
  fail("the Debian changelog holds the newest release only:\n${deb}")
endif()

# A long item wraps within 80 columns; a leap day's weekday.
string(REPEAT "word " 40 long)
set(text "2.1 (2028-02-29)\n- ${long}\n")
read_notes("${text}" 2.1)
if(NOT ok)
  fail("a long item is not read: ${error}")
endif()
string(REPLACE ";" "," lines "${deb}")
string(REPLACE "\n" ";" lines "${lines}")
foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  if(length GREATER 80)
    fail("line longer than 80 columns: ${line}")
  endif()
endforeach()
string(FIND "${deb}" "Tue, 29 Feb 2028" at)
if(at EQUAL -1)
  fail("the weekday of 2028-02-29:\n${deb}")
endif()

# Refused: no date, a newest release that is not the project's version, no release at all.
foreach(refused
    "1.2\n- No date\n|1.2|has no date"
    "1.3 (2027-01-01)\n- Ahead\n|1.2|newest release 1.3 is not"
    "Just a title\n|1.2|no release heading"
    "1.2 (2027-01-01)\n|1.2|lists no change")
  string(REPLACE "|" ";" parts "${refused}")
  list(GET parts 0 text)
  list(GET parts 1 version)
  list(GET parts 2 message)
  read_notes("${text}" ${version})
  string(REGEX REPLACE "[ \n]+" " " error "${error}")  # CMake wraps a long error over lines
  string(FIND "${error}" "${message}" at)
  if(ok OR at EQUAL -1)
    fail("not refused with \"${message}\": ${error}")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()
message("all release-notes checks passed")
