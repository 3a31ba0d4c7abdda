# Every date that goes into the build (the manual's, the packages' file
# times) is SOURCE_DATE_EPOCH. When the caller has not chosen one it is the
# last commit's time, so that a plain build from a clone is reproducible too.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
	find_package(Git QUIET)
	if(GIT_FOUND)
		execute_process(
			COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
			WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
			OUTPUT_VARIABLE epoch
			OUTPUT_STRIP_TRAILING_WHITESPACE
			RESULT_VARIABLE failed
			ERROR_QUIET)
		if(NOT failed AND epoch MATCHES "^[0-9]+$")
			set(ENV{SOURCE_DATE_EPOCH} ${epoch})
		endif()
	endif()
endif()
set(ROMTELL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
# string(TIMESTAMP) takes SOURCE_DATE_EPOCH from the environment.
string(TIMESTAMP ROMTELL_DATE "%Y-%m-%d" UTC)
