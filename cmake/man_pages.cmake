# The manual pages, built from the sources kept with the code:
#   zarnidcd(8) and the tools' pages (1)  help2man, from each program's --help
#                                         and --version, with man/NAME.h2m
#   zarnidcd.ini(5)                       pandoc, from the README's section
#                                         "Settings: zarnidcd.ini" (man/settings_page.py)
# Compressed as Debian installs them; installed by cmake --install and the
# package. Without help2man or pandoc (scripts/deps.sh installs both) there
# are no pages.
find_program(ZARNI_HELP2MAN help2man)
find_program(ZARNI_PANDOC pandoc)
find_program(ZARNI_GZIP gzip)
find_package(Python3 COMPONENTS Interpreter)
if(NOT ZARNI_HELP2MAN OR NOT ZARNI_PANDOC OR NOT ZARNI_GZIP OR NOT Python3_Interpreter_FOUND)
  message(WARNING "help2man, pandoc, python3 or gzip not found: no manual pages are built")
  return()
endif()

set(man_dir ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${man_dir})
set(man_pages "")

# zarni_man_page(TARGET SECTION "NAME LINE")
function(zarni_man_page target section name_line)
  set(page ${man_dir}/${target}.${section})
  set(include ${CMAKE_SOURCE_DIR}/man/${target}.h2m)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${ZARNI_HELP2MAN} --no-info --no-discard-stderr --section=${section}
            --name=${name_line} --version-string=${PROJECT_VERSION}
            --source=ZarniDCD --manual=ZarniDCD --include=${include}
            --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${ZARNI_GZIP} -9nf ${page}
    DEPENDS ${target} ${include}
    COMMENT "Manual page ${target}(${section})" VERBATIM)
  set(man_pages ${man_pages} ${page}.gz PARENT_SCOPE)
  install(FILES ${page}.gz DESTINATION share/man/man${section} COMPONENT runtime)
endfunction()

zarni_man_page(zarnidcd 8 "futures market-data transcoder (the ZarniDCD service)")
zarni_man_page(zarnictl 1 "console client of a running ZarniDCD")
zarni_man_page(zarnidump 1 "print and check the files of ZarniDCD")
zarni_man_page(zarnilisten 1 "show a ZarniDCD broadcast or NATS stream")
zarni_man_page(zarnicap 1 "list and check the captures of ZarniDCD's recording driver")
zarni_man_page(zarni-tlserver 1 "TL data server for tests of ZarniDCD")

set(ini_page ${man_dir}/zarnidcd.ini.5)
add_custom_command(OUTPUT ${ini_page}.gz
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/man/settings_page.py
          ${CMAKE_SOURCE_DIR}/README.md ${man_dir}/zarnidcd.ini.md
  COMMAND ${ZARNI_PANDOC} --standalone --from=markdown-smart --to=man
          --metadata=title:zarnidcd.ini --metadata=section:5
          --metadata=header:ZarniDCD --metadata=footer:ZarniDCD\ ${PROJECT_VERSION}
          --output=${ini_page} ${man_dir}/zarnidcd.ini.md
  COMMAND ${ZARNI_GZIP} -9nf ${ini_page}
  DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/man/settings_page.py
  COMMENT "Manual page zarnidcd.ini(5)" VERBATIM)
install(FILES ${ini_page}.gz DESTINATION share/man/man5 COMPONENT runtime)

add_custom_target(man_pages ALL DEPENDS ${man_pages} ${ini_page}.gz)
