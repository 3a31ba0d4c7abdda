# cmake -DPRESETS=CMakePresets.json -DWORK=DIR -P presets_hosts.cmake
#
# What an IDE on another host is offered: the presets file with the host's
# name put where CMake would put it, listed by CMake itself. Every preset
# that needs Debian's GoogleTest sources, a cross compiler, qemu, wine,
# valgrind or dpkg is for a Linux host; the rest needs GCC or Clang, so not
# Windows. (Workflow presets cannot carry a condition: CMake lists them all,
# and one whose configure preset is not for the host stops at once.)
set(expected_Darwin
	"configure: release tgz test clang sanitize source"
	"build: release tgz test clang sanitize source"
	"test: test clang sanitize"
	"package: tgz")
set(expected_FreeBSD ${expected_Darwin})
set(expected_Windows "configure:" "build:" "test:" "package:")

file(READ ${PRESETS} presets)
set(failed "")
foreach(host Darwin FreeBSD Windows)
	set(dir ${WORK}/${host})
	file(MAKE_DIRECTORY ${dir})
	string(REPLACE "\${hostSystemName}" ${host} simulated "${presets}")
	file(WRITE ${dir}/CMakePresets.json "${simulated}")
	execute_process(COMMAND ${CMAKE_COMMAND} --list-presets=all
		WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "cmake --list-presets failed on the presets for ${host}")
	endif()
	# "Available build presets:" then one '  "name"' a line.
	set(got "")
	set(kind "")
	string(REPLACE "\n" ";" lines "${listing}")
	foreach(line IN LISTS lines)
		if(line MATCHES "^Available ([a-z]+) presets:")
			if(kind)
				list(APPEND got "${entry}")
			endif()
			set(kind ${CMAKE_MATCH_1})
			set(entry "${kind}:")
		elseif(line MATCHES "^ +\"([^\"]+)\"")
			string(APPEND entry " ${CMAKE_MATCH_1}")
		endif()
	endforeach()
	list(APPEND got "${entry}")
	foreach(want IN LISTS expected_${host})
		string(REGEX MATCH "^[a-z]+:" kind "${want}")
		set(have "${kind}")
		foreach(line IN LISTS got)
			if(line MATCHES "^${kind}")
				set(have "${line}")
			endif()
		endforeach()
		if(NOT have STREQUAL want)
			string(APPEND failed "\n${host}: expected \"${want}\", listed \"${have}\"")
		endif()
	endforeach()
endforeach()
if(failed)
	message(FATAL_ERROR "presets offered on other hosts:${failed}")
endif()
message("each simulated host is offered only its presets")
