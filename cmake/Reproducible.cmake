# Every date that goes into the build (the manual's, the packages' file
# times) is SOURCE_DATE_EPOCH. When the caller has not chosen one it is the
# date of the commit built: the source archive (cmake/scripts/SourceArchive.cmake)
# carries it in its file SOURCE_DATE_EPOCH, since a build from an unpacked
# archive has no git to ask, and a clone asks git for its last commit's.
# The file comes first: an archive unpacked inside some other clone must
# not take that clone's date.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
	set(epoch "")
	if(EXISTS ${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH)
		file(STRINGS ${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH epoch LIMIT_COUNT 1)
	else()
		find_package(Git QUIET)
		if(GIT_FOUND)
			execute_process(
				COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
				WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
				OUTPUT_VARIABLE epoch
				OUTPUT_STRIP_TRAILING_WHITESPACE
				RESULT_VARIABLE failed
				ERROR_QUIET)
			if(failed)
				set(epoch "")
			endif()
		endif()
	endif()
	if(epoch MATCHES "^[0-9]+$")
		set(ENV{SOURCE_DATE_EPOCH} ${epoch})
	else()
		# Said so that a reader can act on it: what was missing, and the
		# two ways to a date that does not change from build to build.
		if(EXISTS ${PROJECT_SOURCE_DIR}/SOURCE_DATE_EPOCH)
			set(why "the file SOURCE_DATE_EPOCH holds no date")
		elseif(NOT GIT_FOUND)
			set(why "git was not found (Debian: git)")
		else()
			set(why "git found no commit here (not a git clone, and not an unpacked source archive)")
		endif()
		message(STATUS "romtell: the manual and the packages carry this build's date and times, since ${why}: "
			"for reproducible dates, install git and build from a git clone, or set SOURCE_DATE_EPOCH")
	endif()
endif()
set(ROMTELL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
# string(TIMESTAMP) takes SOURCE_DATE_EPOCH from the environment.
string(TIMESTAMP ROMTELL_DATE "%Y-%m-%d" UTC)
