# The Debian package drills-classroom: the class server, the drills' web app
# it serves, its systemd service with the service's options, man pages in
# English and German. Included by packaging/CMakeLists.txt where the build
# has the class server. Its install rules are the component `classroom`,
# left out of a plain `cmake --install`: only cpack installs them.
set(classroom_src ${CMAKE_CURRENT_SOURCE_DIR}/classroom)
set(classroom_out ${CMAKE_CURRENT_BINARY_DIR}/classroom)
set(classroom_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/drills-classroom)
set(classroom_install COMPONENT classroom EXCLUDE_FROM_ALL)

# The web app, exactly as web/build.sh makes it, built with Emscripten in a
# folder of the build tree (the web tests build the same folder). It lands
# where the program looks by default: ../share/drills/web from its folder.
find_program(DRILLS_EMCMAKE emcmake)
if(DRILLS_EMCMAKE)
  add_custom_target(classroom_web ALL
    COMMAND bash ${PROJECT_SOURCE_DIR}/web/build.sh ${PROJECT_BINARY_DIR}/web
    COMMENT "Building the web app for drills-classroom (web/build.sh, Emscripten)"
    VERBATIM)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/web/site/ DESTINATION ${drills_data_dir}/web ${classroom_install})
  set(drills_classroom_packaged ON)
else()
  message(WARNING "emcmake not found (Debian package emscripten, in the set `tools/setup.sh test`): "
                  "without the web app cpack makes no drills-classroom package, only drills")
  set(drills_classroom_packaged OFF)
endif()

# The program: classroom/CMakeLists.txt installs it to sbin, a daemon's place.
# Its service, and the options an administrator sets (a conffile).
install(FILES ${classroom_src}/drills-classroom.service DESTINATION lib/systemd/system ${classroom_install})
install(FILES ${classroom_src}/default DESTINATION /etc/default RENAME drills-classroom ${classroom_install})

# Man pages and the Debian documentation files, compressed as the drills'.
set(classroom_compressed)
foreach(language en de)
  if(language STREQUAL en)
    set(folder "")
  else()
    set(folder ${language}/)
  endif()
  configure_file(${classroom_src}/${folder}classroom.8.in ${classroom_out}/${folder}classroom.8 @ONLY)
  list(APPEND classroom_compressed ${folder}classroom.8)
  install(FILES ${classroom_out}/${folder}classroom.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${folder}man8
          ${classroom_install})
endforeach()
configure_file(${classroom_src}/changelog.in ${classroom_out}/changelog @ONLY)
list(APPEND classroom_compressed changelog)
drills_compress(classroom_compressed ${classroom_out} ${classroom_compressed})
install(FILES ${classroom_out}/changelog.gz ${classroom_src}/copyright ${PROJECT_SOURCE_DIR}/docs/classroom.md
        DESTINATION ${classroom_doc_dir} ${classroom_install})

# The package: its own name, summary and maintainer scripts; the rest as the
# drills' (version, section, dependencies by dpkg-shlibdeps).
set(CPACK_DEBIAN_CLASSROOM_PACKAGE_NAME drills-classroom)
set(CPACK_DEBIAN_CLASSROOM_PACKAGE_SECTION education)
set(CPACK_DEBIAN_CLASSROOM_DESCRIPTION "class server for the drills: the wrong-answer logs of a class for its teacher
classroom gathers the wrong-answer logs of the drills dayquiz and sumquiz
of a whole class on a server the school runs itself: it serves the drills'
web app to the class's tablets, takes each run's log from them (and from
the desktop drills), and shows the teacher German pages with each child's
wrong answers, a chart per drill and a CSV export. Nothing leaves the
server. It runs as the systemd service drills-classroom, on SQLite in
/var/lib/drills-classroom, or on PostgreSQL.")
set(CPACK_DEBIAN_CLASSROOM_PACKAGE_CONTROL_EXTRA ${classroom_src}/postinst ${classroom_src}/prerm
                                                 ${classroom_src}/postrm ${classroom_src}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
