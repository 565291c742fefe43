# Writes a gettext catalog's translations as one JSON object, message id to
# translation, for the web pages: they say in German what the programs
# explain in English (the same table, services/explanations.h). Entries
# with plural forms, fuzzy ones and untranslated ones are left out. The
# catalog's strings are C strings, whose escapes (\" \\ \n \t) JSON reads
# the same.
# cmake -DPO=po/de.po -DJSON=site/messages-de.json -P po_json.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${PO} text)
# One list element a line: the characters a CMake list gives a meaning
# (";", and "[" "]" that hold separators together) stand in for themselves
# until the end.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "[" "<open>" text "${text}")
string(REPLACE "]" "<close>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(json "{")
set(separator "")
set(part "")
set(id "")
set(str "")
set(skip FALSE)

macro(finish_entry)
  if(NOT skip AND NOT id STREQUAL "" AND NOT str STREQUAL "")
    string(APPEND json "${separator}\n  \"${id}\": \"${str}\"")
    set(separator ",")
  endif()
  set(id "")
  set(str "")
  set(part "")
  set(skip FALSE)
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^#,.*fuzzy")
    finish_entry()
    set(skip TRUE)
  elseif(line MATCHES "^#" OR line STREQUAL "")
    if(part STREQUAL "str" OR part STREQUAL "plural")
      finish_entry()
    endif()
  elseif(line MATCHES "^msgid \"(.*)\"$")
    if(part STREQUAL "str")
      finish_entry()
    endif()
    set(part "id")
    set(id "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^(msgid_plural |msgstr<open>)")
    set(skip TRUE)
    set(part "plural")
  elseif(line MATCHES "^msgstr \"(.*)\"$")
    set(part "str")
    set(str "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^\"(.*)\"$")
    if(part STREQUAL "id")
      string(APPEND id "${CMAKE_MATCH_1}")
    elseif(part STREQUAL "str")
      string(APPEND str "${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()
finish_entry()
string(APPEND json "\n}\n")
string(REPLACE "<semicolon>" ";" json "${json}")
string(REPLACE "<open>" "[" json "${json}")
string(REPLACE "<close>" "]" json "${json}")
file(WRITE ${JSON} "${json}")
