# Run by CPack once the package's files are staged, before they are packed:
# every directory of the package becomes rwxr-xr-x. CMake makes the
# directories it installs into with mkdir, whose mode the builder's umask
# still cuts (a umask of 077 gave 0700 for CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS'
# 0755), and dpkg would then install /usr/share/doc/spoolbridge and the
# like readable by root alone.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(entry "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" ${entries})
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
