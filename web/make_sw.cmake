# Writes the service worker of a built site: the template with the list of
# files to keep, each with its SHA-256, and a cache name taken from them, so
# that every build that changes any file has a cache of its own and keeps
# only the very bytes it was built with.
# cmake -DSITE=dir -DFILES=a,b,c -DTEMPLATE=sw.js.in -P make_sw.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(hashes "")
set(list "")
foreach(file ${FILES})
  file(SHA256 ${SITE}/${file} hash)
  string(APPEND hashes "${file} ${hash}\n")
  string(APPEND list "  '${file}': '${hash}',\n")
  # The folder itself is the start page.
  if(file STREQUAL "index.html")
    string(APPEND list "  './': '${hash}',\n")
  endif()
endforeach()
string(SHA256 build "${hashes}")
string(SUBSTRING ${build} 0 16 BUILD)
set(FILES_LIST "${list}")
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
