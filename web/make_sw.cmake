# Writes the service worker of a built site: the template with the list of
# files to keep and a cache name taken from their contents, so that every
# build that changes any file has a cache of its own.
# cmake -DSITE=dir -DFILES=a,b,c -DTEMPLATE=sw.js.in -P make_sw.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(hashes "")
set(list "'./'")
foreach(file ${FILES})
  file(SHA256 ${SITE}/${file} hash)
  string(APPEND hashes "${file} ${hash}\n")
  string(APPEND list ",\n  '${file}'")
endforeach()
string(SHA256 build "${hashes}")
string(SUBSTRING ${build} 0 16 BUILD)
set(FILES_LIST "${list}")
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
