# Makes the source archive, romtell-VERSION.tar.gz, from the commit that
# is checked out (never from uncommitted changes), run as
#   cmake -DSOURCE=dir -DVERSION=x.y.z -DOUT=file -DGIT=git -DGZIP=gzip -P SourceArchive.cmake
# It adds one file, SOURCE_DATE_EPOCH, with the commit's date: a build from
# the unpacked archive has no git, and must still date everything as a
# build from the clone does (cmake/Reproducible.cmake), so that both give
# the same packages. git dates every entry with the commit's time and owns
# them by 0:0; its modes are fixed here, not left to anyone's git config.
cmake_minimum_required(VERSION 3.25)
if(NOT GIT)
	message(FATAL_ERROR "romtell: the source archive is made by git, which was not found: install it (Debian: git)")
endif()
execute_process(COMMAND "${GIT}" log -1 --format=%ct
	WORKING_DIRECTORY "${SOURCE}"
	OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
	RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed OR NOT epoch MATCHES "^[0-9]+$")
	message(FATAL_ERROR "romtell: the source archive is made from a git clone: ${error}")
endif()
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
get_filename_component(work "${OUT}.work" ABSOLUTE)
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(WRITE "${work}/SOURCE_DATE_EPOCH" "${epoch}\n")
execute_process(
	COMMAND "${GIT}" -c tar.umask=022 -c core.autocrlf=false archive --format=tar
		--prefix=romtell-${VERSION}/ --add-file=${work}/SOURCE_DATE_EPOCH HEAD
	COMMAND "${GZIP}" -9n
	WORKING_DIRECTORY "${SOURCE}"
	OUTPUT_FILE "${OUT}"
	COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${work}")
