# Run by CPack before and after it packs, so that the packages come out the
# same whatever the umask of whoever builds them. The install rules fix the
# modes of the files; this fixes the rest.
if(NOT DEFINED CPACK_PACKAGE_FILES)
	# Before: every directory of the tree to be packed 0755.
	file(GLOB_RECURSE paths LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
	foreach(path "${CPACK_TEMPORARY_DIRECTORY}" ${paths})
		if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
			file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
				GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
		endif()
	endforeach()
	return()
endif()

# After: a .deb is an ar archive whose member headers carry the modes of the
# files it was made from, which the umask decided. Made again in ar's
# deterministic mode, every member is 0644 and dated 0, as dpkg-deb makes
# them; the order, which dpkg requires, stays.
foreach(package ${CPACK_PACKAGE_FILES})
	if(NOT package MATCHES "\\.deb$")
		continue()
	endif()
	set(work "${CPACK_TEMPORARY_DIRECTORY}/ar")
	file(REMOVE_RECURSE "${work}")
	file(MAKE_DIRECTORY "${work}")
	execute_process(COMMAND "${CPACK_ROMTELL_AR}" t "${package}"
		OUTPUT_VARIABLE members OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
	string(REPLACE "\n" ";" members "${members}")
	execute_process(COMMAND "${CPACK_ROMTELL_AR}" x "${package}"
		WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
	file(REMOVE "${package}")
	execute_process(COMMAND "${CPACK_ROMTELL_AR}" rcD "${package}" ${members}
		WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
	file(REMOVE_RECURSE "${work}")
endforeach()
