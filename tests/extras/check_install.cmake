# Installs the build into a fresh prefix and checks that the programs, the desktop entry and
# its icon land where desktops look for them, and that the entry names what was installed.
# With PYTHON (the interpreter the Python module is built for) and PYTHON_VERSION (3.11), also
# that the module lands where that interpreter looks under the prefix and runs from there
# (PYTHON_PRELOAD: what it preloads, in a sanitizer build).
# cmake -DBUILD_DIR=... -DPREFIX=... -DPICTURE=pic6.png [-DVALIDATE=desktop-file-validate] [-DWINDOW=ON]
#       [-DPYTHON=/usr/bin/python3 -DPYTHON_VERSION=3.11] -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}\n${err}")
endif()

include(GNUInstallDirs)
set(expected bin/shapebench-batch ${CMAKE_INSTALL_LIBEXECDIR}/shapebench/shapebench-batch-pictures
    ${CMAKE_INSTALL_LIBEXECDIR}/shapebench/shapebench-batch-live)
if(WINDOW)
  list(APPEND expected bin/shapebench share/applications/shapebench.desktop
       share/icons/hicolor/scalable/apps/shapebench.svg)
endif()
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/shapebench-batch" --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "usage: shapebench-batch")
  message(FATAL_ERROR "the installed batch command does not run (${rc}): ${out}")
endif()

# The installed command finds its runners where they were installed.
execute_process(COMMAND "${PREFIX}/bin/shapebench-batch" "${PICTURE}" find-square RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "Square Found 1 (454,304)\n")
  message(FATAL_ERROR "the installed batch command does not run a picture (${rc}): ${out}${err}")
endif()

# A picture the engine's own readers leave to OpenCV's (a PGM): the installed runner loads the
# picture library installed beside it, not the one in the build tree. The dynamic loader's own
# log says which file it loaded.
file(WRITE "${PREFIX}/grey.pgm" "P2\n4 3\n255\n0 10 20 30\n40 50 60 70\n80 90 100 110\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env LD_DEBUG=files "LD_DEBUG_OUTPUT=${PREFIX}/loader"
                        "${PREFIX}/bin/shapebench-batch" "${PREFIX}/grey.pgm" find-square
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB loader_logs "${PREFIX}/loader.*")
set(loaded "")
foreach(log IN LISTS loader_logs)
  file(STRINGS "${log}" lines REGEX "libshapebench-codecs\\.so.*dynamically loaded")
  string(APPEND loaded "${lines}")
endforeach()
file(REAL_PATH "${PREFIX}" real_prefix)
if(NOT rc EQUAL 0 OR NOT loaded MATCHES "file=(${PREFIX}|${real_prefix})/[^ ]*libshapebench-codecs\\.so")
  message(FATAL_ERROR "the installed batch command did not read a PGM with the installed picture library (${rc}): "
                      "${out}${err}\nloaded: ${loaded}")
endif()

if(PYTHON)
  # Neither /usr nor the user's base: Debian's python3 looks in lib/python3.X/dist-packages
  # under such a prefix (as under /usr/local).
  set(site "${PREFIX}/lib/python${PYTHON_VERSION}/dist-packages")
  file(GLOB module "${site}/shapebench*.so")
  if(NOT module)
    message(FATAL_ERROR "the Python module is not installed in ${site}")
  endif()
  # It runs from there, and reads a PGM with the picture library installed beside it.
  set(script "import shapebench\nb = shapebench.Bench()\nb.load('${PICTURE}')\nprint(shapebench.__file__)\n")
  string(APPEND script "print([(s.x, s.y) for s in b.run('find-square')])\n")
  string(APPEND script "b.load('${PREFIX}/grey.pgm')\nprint(b.region)\n")
  file(WRITE "${PREFIX}/check.py" "${script}")
  set(preload "")
  if(PYTHON_PRELOAD)
    set(preload "LD_PRELOAD=${PYTHON_PRELOAD}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${preload} "PYTHONPATH=${site}" QT_QPA_PLATFORM=offscreen
                          LD_DEBUG=files
                          "LD_DEBUG_OUTPUT=${PREFIX}/python-loader" "${PYTHON}" "${PREFIX}/check.py"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(GLOB loader_logs "${PREFIX}/python-loader.*")
  set(loaded "")
  foreach(log IN LISTS loader_logs)
    file(STRINGS "${log}" lines REGEX "libshapebench-codecs\\.so.*dynamically loaded")
    string(APPEND loaded "${lines}")
  endforeach()
  set(expected_out "^(${PREFIX}|${real_prefix})/lib/python[^\n]*/shapebench[^\n]*\\.so\n")
  string(APPEND expected_out "\\[\\(454, 304\\)\\]\n\\(318, 238, 4, 3\\)\n$")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected_out}")
    message(FATAL_ERROR "the installed Python module does not run (${rc}):\n${out}${err}")
  endif()
  if(NOT loaded MATCHES "file=(${PREFIX}|${real_prefix})/[^ ]*libshapebench-codecs\\.so")
    message(FATAL_ERROR "the installed Python module did not read a PGM with the installed picture library: ${loaded}")
  endif()
  # Under /usr, Debian's own folder; under the user's base (~/.local), the user's site-packages.
  # Both installed below a scratch DESTDIR.
  execute_process(COMMAND "${PYTHON}" -c "import site; print(site.getuserbase())" OUTPUT_VARIABLE user_base
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(case "/usr:lib/python3/dist-packages" "${user_base}:lib/python${PYTHON_VERSION}/site-packages")
    string(REGEX MATCH "^[^:]*" prefix "${case}")
    string(REGEX REPLACE "^[^:]*:" "" folder "${case}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${PREFIX}/destdir"
                            "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    file(GLOB module "${PREFIX}/destdir${prefix}/${folder}/shapebench*.so")
    if(NOT rc EQUAL 0 OR NOT module)
      message(FATAL_ERROR "installed under ${prefix}, the Python module is not in ${folder} (${rc}): ${err}")
    endif()
  endforeach()
endif()

if(WINDOW)
  set(entry "${PREFIX}/share/applications/shapebench.desktop")
  file(STRINGS "${entry}" exec_line REGEX "^Exec=")
  file(STRINGS "${entry}" icon_line REGEX "^Icon=")
  string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec_program "${exec_line}")
  string(REGEX REPLACE "^Icon=" "" icon_name "${icon_line}")
  if(NOT EXISTS "${PREFIX}/bin/${exec_program}")
    message(FATAL_ERROR "the entry starts '${exec_program}', which is not in ${PREFIX}/bin")
  endif()
  file(GLOB icons "${PREFIX}/share/icons/hicolor/*/apps/${icon_name}.*")
  if(NOT icons)
    message(FATAL_ERROR "the entry's icon '${icon_name}' is not installed in the hicolor theme")
  endif()
  file(READ "${PREFIX}/share/icons/hicolor/scalable/apps/shapebench.svg" svg)
  if(NOT svg MATCHES "<svg[^>]*xmlns=\"http://www.w3.org/2000/svg\"" OR NOT svg MATCHES "</svg>[ \n]*$")
    message(FATAL_ERROR "the icon is not a whole SVG document")
  endif()
  if(VALIDATE)
    execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "the installed entry does not validate:\n${out}${err}")
    endif()
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
