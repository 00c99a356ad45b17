# Installs the Python module where Debian's python3 finds it under the prefix of this install
# (see CMakeLists.txt); run by `cmake --install`, which sets sb_module, sb_dir, sb_user_base and
# sb_version first.
if(sb_dir STREQUAL "")
  get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  if(prefix STREQUAL "/usr")
    set(sb_dir lib/python3/dist-packages)
  elseif(NOT sb_user_base STREQUAL "" AND prefix STREQUAL "${sb_user_base}")
    set(sb_dir lib/python${sb_version}/site-packages)
  else()
    set(sb_dir lib/python${sb_version}/dist-packages)
  endif()
endif()
file(INSTALL "${sb_module}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${sb_dir}")
