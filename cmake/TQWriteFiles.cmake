# tq_write_files(TARGET <name> TOOL <target> OUTPUT_DIR <dir>
#                (SOURCE_DIR <dir> GLOB <pattern>... [RECURSE] | SOURCES <file>...)
#                [FROM <regex> TO <replacement>] [COMMAND <arg>...]
#                [DEPENDS <file>...] [DEPFILES] [COMMENT <text>] [OUTPUTS <var>])
#
# What every writer of the engine's formats does at build time: runs TOOL once
# per source and writes <OUTPUT_DIR>/<the source's path>, its path taken below
# SOURCE_DIR (or its name, for SOURCES) with the regex FROM replaced by TO.
# GLOB patterns are relative to SOURCE_DIR, searched below it with RECURSE.
# COMMAND gives the tool's arguments, "@SOURCE@ @OUTPUT@" when left out; in it
# @SOURCE@, @OUTPUT@ and @PATH@ (the output's path below OUTPUT_DIR) are
# replaced, and with DEPFILES @DEPFILE@ names a Makefile-style dependency
# file the tool writes. Every output depends on the tool, its source and
# DEPENDS. The custom target <name> is built by default; OUTPUTS names a
# variable that receives the written paths.
function(tq_write_files)
  cmake_parse_arguments(W "RECURSE;DEPFILES" "TARGET;TOOL;SOURCE_DIR;OUTPUT_DIR;FROM;TO;COMMENT;OUTPUTS"
    "GLOB;SOURCES;COMMAND;DEPENDS" ${ARGN})
  if(NOT W_TARGET OR NOT W_TOOL OR NOT W_OUTPUT_DIR)
    message(FATAL_ERROR "tq_write_files needs TARGET, TOOL and OUTPUT_DIR")
  endif()
  if(NOT W_COMMAND)
    set(W_COMMAND @SOURCE@ @OUTPUT@)
  endif()
  if(NOT W_COMMENT)
    set(W_COMMENT "Writing")
  endif()
  set(sources ${W_SOURCES})
  if(W_GLOB)
    set(patterns)
    foreach(pattern ${W_GLOB})
      list(APPEND patterns ${W_SOURCE_DIR}/${pattern})
    endforeach()
    if(W_RECURSE)
      file(GLOB_RECURSE globbed CONFIGURE_DEPENDS ${patterns})
    else()
      file(GLOB globbed CONFIGURE_DEPENDS ${patterns})
    endif()
    list(APPEND sources ${globbed})
  endif()
  set(depdir ${CMAKE_CURRENT_BINARY_DIR}/tq_write_deps/${W_TARGET})
  set(outputs)
  foreach(src ${sources})
    if(W_SOURCE_DIR)
      file(RELATIVE_PATH rel ${W_SOURCE_DIR} ${src})
    else()
      get_filename_component(rel ${src} NAME)
    endif()
    if(DEFINED W_FROM)
      string(REGEX REPLACE "${W_FROM}" "${W_TO}" rel ${rel})
    endif()
    set(out ${W_OUTPUT_DIR}/${rel})
    get_filename_component(outdir ${out} DIRECTORY)
    string(MAKE_C_IDENTIFIER ${rel} depname)
    set(depfile ${depdir}/${depname}.d)
    set(args)
    foreach(arg ${W_COMMAND})
      string(REPLACE @SOURCE@ ${src} arg ${arg})
      string(REPLACE @OUTPUT@ ${out} arg ${arg})
      string(REPLACE @PATH@ ${rel} arg ${arg})
      string(REPLACE @DEPFILE@ ${depfile} arg ${arg})
      list(APPEND args ${arg})
    endforeach()
    set(extra)
    if(W_DEPFILES)
      set(extra DEPFILE ${depfile})
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir} ${depdir}
      COMMAND $<TARGET_FILE:${W_TOOL}> ${args}
      DEPENDS ${W_TOOL} ${src} ${W_DEPENDS}
      ${extra}
      COMMENT "${W_COMMENT} ${rel}"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${W_TARGET} ALL DEPENDS ${outputs})
  if(W_OUTPUTS)
    set(${W_OUTPUTS} ${outputs} PARENT_SCOPE)
  endif()
endfunction()
