# Precompiled headers: most of the compile time goes into parsing the same standard, GoogleTest
# and Qt headers again for every source file, so they are parsed once per build instead.
# A precompiled header is only usable with the compile flags it was made with, so the targets
# share a few of them by kind: libraries (-fPIC), test programs (-fPIE, GoogleTest), benchmarks
# (-fPIE, Google Benchmark), each without Qt or with Qt Widgets (Qt brings -fPIC and its own
# definitions). Each is made by a small target of its own, of the same kind and linking the same
# libraries as the targets that reuse it.

# GCC before 13 drops the warning pragmas of the headers it precompiles (GCC bug 64117): the
# silencing of -Warray-bounds and -Wstringop-* in libstdc++'s inlined string code (and of
# -Wmaybe-uninitialized in Qt's) is lost, and sound code fails with -Werror. There the headers
# stay plain unless asked for, and when asked for these warnings stay warnings; a build that
# asks for it (CI's ThreadSanitizer rerun) must not be the one that holds the code to them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(korvan_pch_default OFF)
else()
  set(korvan_pch_default ON)
endif()
option(KORVAN_PCH "Precompile the headers most source files share" ${korvan_pch_default})

set(KORVAN_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <sstream> <stdexcept> <string>
  <string_view> <thread> <vector>)
set(KORVAN_PCH_QT_HEADERS
  <QApplication> <QImage> <QLabel> <QPainter> <QPushButton> <QString> <QTimer> <QTreeWidget>
  <QWidget>)

# ccache caches compilations that use a precompiled header only when it may be sloppy about
# the definitions and time macros hidden in it, and about the header being newer than the build.
function(_korvan_pch_launcher target)
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  if(NOT launcher MATCHES "ccache" OR launcher MATCHES "CCACHE_SLOPPINESS")
    return()
  endif()
  get_property(sloppiness GLOBAL PROPERTY KORVAN_PCH_SLOPPINESS)
  if(NOT sloppiness)
    execute_process(COMMAND ${launcher} --get-config sloppiness
      OUTPUT_VARIABLE sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE " " "" sloppiness "${sloppiness}")
    string(REPLACE "," ";" sloppiness "${sloppiness}")
    list(APPEND sloppiness pch_defines time_macros include_file_mtime include_file_ctime)
    list(REMOVE_DUPLICATES sloppiness)
    list(REMOVE_ITEM sloppiness "")
    string(REPLACE ";" "," sloppiness "${sloppiness}")
    set_property(GLOBAL PROPERTY KORVAN_PCH_SLOPPINESS ${sloppiness})
  endif()
  set_target_properties(${target} PROPERTIES
    CXX_COMPILER_LAUNCHER "env;CCACHE_SLOPPINESS=${sloppiness};${launcher}")
endfunction()

# The target that makes one shared precompiled header.
function(_korvan_pch_donor donor kind qt)
  if(TARGET ${donor})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/pch/${donor}.cpp)
  set(headers ${KORVAN_PCH_STD_HEADERS})
  if(kind STREQUAL "library")
    file(CONFIGURE OUTPUT ${source} CONTENT "void korvan_pch_${donor}() {}\n")
    add_library(${donor} STATIC ${source})
  else()
    file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
    add_executable(${donor} ${source})
    set_target_properties(${donor} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
    if(kind STREQUAL "test")
      target_link_libraries(${donor} PRIVATE GTest::gtest)
      list(PREPEND headers <gtest/gtest.h>)
    else()
      target_link_libraries(${donor} PRIVATE benchmark::benchmark)
      list(PREPEND headers <benchmark/benchmark.h>)
    endif()
  endif()
  target_link_libraries(${donor} PRIVATE Threads::Threads)
  if(qt)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    target_link_libraries(${donor} PRIVATE Qt6::Widgets)
    list(APPEND headers ${KORVAN_PCH_QT_HEADERS})
  endif()
  target_precompile_headers(${donor} PRIVATE ${headers})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Without its timestamp the file is the same on every build, so ccache can serve it.
    target_compile_options(${donor} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  _korvan_pch_launcher(${donor})
endfunction()

# The names of every library whose usage requirements reach the target. Imported targets
# found in a subfolder are not visible here; their names still are, but not what they link.
function(_korvan_link_closure target out)
  set(seen "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  while(queue)
    list(POP_FRONT queue lib)
    if(lib MATCHES "\\$<" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(TARGET ${lib})
      get_target_property(next ${lib} INTERFACE_LINK_LIBRARIES)
      if(next)
        list(APPEND queue ${next})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Whether the target's own settings give it the donor's compile flags; warning options do not
# matter.
function(_korvan_same_flags target donor out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(property CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN POSITION_INDEPENDENT_CODE
      CXX_STANDARD CXX_EXTENSIONS INTERPROCEDURAL_OPTIMIZATION COMPILE_OPTIONS)
    get_property(mine TARGET ${target} PROPERTY ${property})
    get_property(theirs TARGET ${donor} PROPERTY ${property})
    if(property STREQUAL "COMPILE_OPTIONS")
      list(FILTER mine EXCLUDE REGEX "^-W|^-Xclang$|^-fno-pch-timestamp$")
      list(FILTER theirs EXCLUDE REGEX "^-W|^-Xclang$|^-fno-pch-timestamp$")
    elseif(NOT property MATCHES "^CXX_(VISIBILITY_PRESET|STANDARD)$")
      # Booleans: CMake itself sets True where a project says ON.
      foreach(value mine theirs)
        if(${value})
          set(${value} ON)
        else()
          set(${value} OFF)
        endif()
      endforeach()
    endif()
    if(NOT "${mine}" STREQUAL "${theirs}")
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# Gives the target the shared header of its kind, when one fits its flags.
function(_korvan_reuse_pch target kind)
  get_target_property(sources ${target} SOURCES)
  set(cxx ${sources})
  list(FILTER cxx INCLUDE REGEX "\\.cpp$")
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources OR NOT cxx)
    return()
  endif()
  _korvan_link_closure(${target} closure)
  set(qt ${closure})
  list(FILTER qt INCLUDE REGEX "^Qt6?::")
  if(NOT qt)
    set(donor korvan_${kind}_pch)
    _korvan_pch_donor(${donor} ${kind} FALSE)
  elseif(qt MATCHES "(^|;)Qt6?::Widgets(;|$)")
    set(donor korvan_qt_${kind}_pch)
    _korvan_pch_donor(${donor} ${kind} TRUE)
  else()
    # Qt without Widgets is rare here: not worth a header of its own.
    return()
  endif()
  _korvan_same_flags(${target} ${donor} same)
  if(NOT same)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Should a target's flags ever differ from the shared header's, gcc compiles the headers
    # as text and says so; that costs time, not correctness.
    target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=array-bounds
        -Wno-error=stringop-overflow -Wno-error=stringop-overread -Wno-error=maybe-uninitialized)
    endif()
  endif()
  _korvan_pch_launcher(${target})
endfunction()

function(_korvan_targets_in dir out)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _korvan_targets_in(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Runs once the whole tree is read, so that libraries and definitions the callers add to a
# target after creating it count too.
function(_korvan_share_headers)
  get_property(tests GLOBAL PROPERTY KORVAN_PCH_TESTS)
  get_property(benches GLOBAL PROPERTY KORVAN_PCH_BENCHES)
  _korvan_targets_in(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target IN_LIST tests)
      _korvan_reuse_pch(${target} test)
    elseif(target IN_LIST benches)
      _korvan_reuse_pch(${target} bench)
    elseif(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" AND NOT target MATCHES "_pch$")
      _korvan_reuse_pch(${target} library)
    endif()
  endforeach()
endfunction()

if(KORVAN_PCH)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _korvan_share_headers)
endif()
