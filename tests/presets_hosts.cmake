# cmake -DPRESETS=CMakePresets.json -DWORK=DIR -P presets_hosts.cmake
#
# What an IDE on another host is offered: the presets files (CMakePresets.json
# and the files it includes) with the host's name put where CMake would put
# it, listed by CMake itself. Every preset
# that needs Debian's GoogleTest sources, a cross compiler, qemu, wine,
# valgrind or dpkg is for a Linux host; the rest needs GCC or Clang, so not
# Windows. (Workflow presets cannot carry a condition: CMake lists them all,
# and one whose configure preset is not for the host stops at once.)
set(expected_Darwin
	"configure: release test tgz clang sanitize source"
	"build: release test tgz clang sanitize source"
	"test: test clang sanitize"
	"package: tgz")
set(expected_FreeBSD ${expected_Darwin})
set(expected_Windows "configure:" "build:" "test:" "package:")

# A presets file and those it includes, each copied to the same place under
# DIR with the host's name put in.
function(simulate file dir host)
	file(READ ${file} presets)
	string(REPLACE "\${hostSystemName}" ${host} simulated "${presets}")
	file(WRITE ${dir} "${simulated}")
	string(JSON includes ERROR_VARIABLE none GET "${presets}" include)
	if(none)
		return()
	endif()
	string(JSON count LENGTH "${presets}" include)
	math(EXPR last "${count} - 1")
	get_filename_component(from ${file} DIRECTORY)
	get_filename_component(to ${dir} DIRECTORY)
	foreach(i RANGE ${last})
		string(JSON included GET "${presets}" include ${i})
		simulate(${from}/${included} ${to}/${included} ${host})
	endforeach()
endfunction()

set(failed "")
foreach(host Darwin FreeBSD Windows)
	set(dir ${WORK}/${host})
	file(REMOVE_RECURSE ${dir})
	file(MAKE_DIRECTORY ${dir})
	simulate(${PRESETS} ${dir}/CMakePresets.json ${host})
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
	message(FATAL_ERROR "presets offered on other hosts (the files listed are in ${WORK}):${failed}")
endif()
# Nothing left behind that a run as another user (root, for the cases that
# need it) would leave unwritable for the next.
file(REMOVE_RECURSE ${WORK})
message("each simulated host is offered only its presets")
