# Run by CPack before and after it packs (CPACK_PRE_BUILD_SCRIPTS and
# CPACK_POST_BUILD_SCRIPTS), so that the packages come out the same whatever
# the umask and the user of whoever builds them: before, it fixes the modes
# of the folders; after, it packs all three packages again, the TGZ, the
# .deb and the ZIP. The install rules fix the modes of the files.
#
# CMake 3.25's CPack, the version this project requires, can set none of
# this itself. A later CPack sets the owner of a TGZ's entries
# (CPACK_ARCHIVE_UID and CPACK_ARCHIVE_GID; Debian's CMake 4.3 has them,
# its 3.31 not): with such a minimum the TGZ's repacking can go; see then
# whether its ZIP still carries the builder's uid and gid and its .deb the
# umask's modes before the rest goes.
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

# After: CPack gives a .deb's Installed-Size as the sum of the sizes that
# the file system gives each entry packed, folders included, and those
# differ from one file system to another (4 KiB a folder on ext4, a few
# bytes on a tmpfs). Counted again in the way dpkg-gencontrol counts, a
# file's size in KiB rounded up and 1 KiB for anything else (a link, not
# what it leads to), in the control.tar.gz of the .deb's members in WORK,
# which is packed again as it was: its files in their order, their time,
# 0644, owned by root.
function(romtell_installed_size work)
	cmake_policy(PUSH)
	cmake_policy(SET CMP0009 NEW)
	file(MAKE_DIRECTORY "${work}/data" "${work}/control")
	execute_process(COMMAND "${CPACK_ROMTELL_TAR}" -xzf "${work}/data.tar.gz" -C "${work}/data"
		COMMAND_ERROR_IS_FATAL ANY)
	file(GLOB_RECURSE entries LIST_DIRECTORIES true "${work}/data/*")
	set(kib 0)
	foreach(entry ${entries})
		if(IS_DIRECTORY "${entry}" OR IS_SYMLINK "${entry}")
			math(EXPR kib "${kib} + 1")
		else()
			file(SIZE "${entry}" size)
			math(EXPR kib "${kib} + (${size} + 1023) / 1024")
		endif()
	endforeach()
	execute_process(COMMAND "${CPACK_ROMTELL_TAR}" -xzf "${work}/control.tar.gz" -C "${work}/control"
		COMMAND_ERROR_IS_FATAL ANY)
	execute_process(COMMAND "${CPACK_ROMTELL_TAR}" -tzf "${work}/control.tar.gz"
		OUTPUT_VARIABLE members OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
	string(REPLACE "\n" ";" members "${members}")
	file(READ "${work}/control/control" control)
	if(NOT control MATCHES "\nInstalled-Size: [0-9]+\n")
		message(FATAL_ERROR "romtell: no Installed-Size in the .deb's control file")
	endif()
	string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
	file(WRITE "${work}/control/control" "${control}")
	execute_process(
		COMMAND "${CPACK_ROMTELL_TAR}" -C "${work}/control" --format=gnu --no-recursion --mode=0644
			--owner=root:0 --group=root:0 "--mtime=${work}/control/md5sums" -cf - ${members}
		COMMAND "${CPACK_ROMTELL_GZIP}" -9n
		OUTPUT_FILE "${work}/control.tar.gz" COMMAND_ERROR_IS_FATAL ANY)
	file(REMOVE_RECURSE "${work}/data" "${work}/control")
	cmake_policy(POP)
endfunction()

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
	romtell_installed_size("${work}")
	file(REMOVE "${package}")
	execute_process(COMMAND "${CPACK_ROMTELL_AR}" rcD "${package}" ${members}
		WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
	file(REMOVE_RECURSE "${work}")
endforeach()

# After: CPack writes the TGZ and the ZIP with the owner of the files it
# packed, that is whoever built them: the TGZ names that user and group
# (and root, unpacking it, would hand them /usr/local/bin), the ZIP keeps
# their uid and gid in an extra field. Both are packed again from the same
# tree, with the same entries, sorted: the TGZ owned by 0:0 by number
# only, the ZIP without uid, gid or other Unix extra fields and its DOS
# times in UTC.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
foreach(package ${CPACK_PACKAGE_FILES})
	if(package MATCHES "\\.(tar\\.gz|zip)$")
		set(kind "${CMAKE_MATCH_1}")
	else()
		continue()
	endif()
	execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${package}"
		OUTPUT_VARIABLE entries OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
	string(REPLACE "\n" ";" entries "${entries}")
	list(SORT entries)
	set(list "${CPACK_TEMPORARY_DIRECTORY}.entries")
	list(JOIN entries "\n" text)
	file(WRITE "${list}" "${text}\n")
	if(kind STREQUAL "zip" AND NOT CPACK_ROMTELL_ZIP)
		message(FATAL_ERROR "romtell: the ZIP is packed again by Info-ZIP's zip, which is missing (Debian: zip)")
	endif()
	file(REMOVE "${package}")
	if(kind STREQUAL "tar.gz")
		# The entries name the top folder, which is the tree itself.
		get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
		set(mtime)
		if(NOT epoch STREQUAL "")
			set(mtime "--mtime=@${epoch}")
		endif()
		execute_process(
			COMMAND "${CPACK_ROMTELL_TAR}" -C "${top}" --format=gnu --no-recursion
				--owner=0 --group=0 --numeric-owner ${mtime} -T "${list}" -cf -
			COMMAND "${CPACK_ROMTELL_GZIP}" -9n
			OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
	else()
		# zip takes each time from the file, and writes it as local time.
		if(NOT epoch STREQUAL "")
			execute_process(COMMAND "${CPACK_ROMTELL_TOUCH}" -h -d "@${epoch}" ${entries}
				WORKING_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}" COMMAND_ERROR_IS_FATAL ANY)
		endif()
		execute_process(
			COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC0 "${CPACK_ROMTELL_ZIP}" -X -D -q -9 "${package}" -@
			INPUT_FILE "${list}" WORKING_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}"
			COMMAND_ERROR_IS_FATAL ANY)
	endif()
	file(REMOVE "${list}")
endforeach()
