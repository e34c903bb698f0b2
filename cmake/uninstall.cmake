# Removes what the last install of this build wrote: every file of its
# manifest (the thumbnailer entry and the other files written at install time
# are in it too), the compiled Python files that importing the package made,
# and the folders of its own that are left empty. The MIME database the
# install registered the file type in is brought up to date again, or removed
# when it held nothing else. Run by the uninstall target:
#   cmake -DMANIFEST=install_manifest.txt -DPREFIX_FILE=install_prefix.txt -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} is missing (install first)")
endif()
file(STRINGS "${MANIFEST}" installed)
set(prefix "")
if(EXISTS "${PREFIX_FILE}")
  file(READ "${PREFIX_FILE}" prefix)
  string(STRIP "${prefix}" prefix)
endif()

set(folders)
foreach(path IN LISTS installed)
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  list(APPEND folders "${folder}")
  if(path MATCHES "/flic/[^/]*\\.py$")
    list(APPEND folders "${folder}/__pycache__")
    file(GLOB compiled "${folder}/__pycache__/*.pyc")
    if(compiled)
      file(REMOVE ${compiled})
    endif()
  endif()
  if(path MATCHES "/share/mime/packages/flic\\.xml$")
    get_filename_component(mime "${folder}" DIRECTORY)
    set(mime_database "${mime}")
  endif()
endforeach()

# The MIME database: refreshed for the packages left, or, when flic's was the
# only one, removed with everything update-mime-database made of it.
if(mime_database AND EXISTS "${mime_database}")
  file(GLOB packages "${mime_database}/packages/*.xml")
  find_program(UPDATE_MIME_DATABASE update-mime-database)
  if(packages AND UPDATE_MIME_DATABASE)
    execute_process(COMMAND ${UPDATE_MIME_DATABASE} "${mime_database}")
  elseif(NOT packages)
    message(STATUS "Removing: ${mime_database} (the MIME database made for flic alone)")
    file(REMOVE_RECURSE "${mime_database}")
  endif()
endif()

# Folders left empty, deepest first, up to the prefix: those whose every file
# was flic's.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  while(folder AND IS_DIRECTORY "${folder}" AND NOT folder STREQUAL prefix)
    file(GLOB left "${folder}/*" "${folder}/.*")
    if(left)
      break()
    endif()
    string(FIND "${folder}/" "${prefix}/" at)
    if(prefix AND NOT at EQUAL 0)
      break()
    endif()
    file(REMOVE_RECURSE "${folder}")  # empty, as just seen
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
file(REMOVE "${MANIFEST}")
