# JUCE is compiled once per configuration into static libraries that tests and
# tools link: qw_juce_core (juce_core only, for the updater programs) and
# qw_juce (every other module the plug-in uses, on top of qw_juce_core, so
# juce_core compiles once). Our own layers see JUCE only through the header
# targets qw_juce_core_headers and qw_juce_headers, so the plug-in can link the
# same layers against its own JUCE copy (it needs the plug-in defines).

set(QW_JUCE_MODULES
  juce::juce_core juce::juce_events juce::juce_data_structures
  juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
  juce::juce_audio_basics juce::juce_audio_processors juce::juce_audio_formats
  juce::juce_dsp)

set(QW_JUCE_DEFINITIONS
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

function(qw_juce_library name)
  add_library(${name} STATIC)
  target_link_libraries(${name} PRIVATE ${ARGN} juce::juce_recommended_config_flags)
  target_compile_definitions(${name} PUBLIC ${QW_JUCE_DEFINITIONS}
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # JUCE's own headers warn a lot under GCC 12; never make them errors.
  target_compile_options(${name} PRIVATE ${QW_JUCE_UNIT_OPTIONS})
  if(QW_SANITIZE STREQUAL "address")
    # JUCE is a dependency, not code under test: the address build checks our
    # own code, whose every access stays instrumented, and the sanitizer's
    # allocator and interceptors (memcpy, strlen and the rest) still watch
    # what JUCE does with our memory. Left uninstrumented, JUCE compiles in
    # well under half the time. The thread build keeps JUCE instrumented: a
    # race detector must see every synchronisation, JUCE's included.
    get_target_property(options ${name} COMPILE_OPTIONS)
    list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
    set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${options})
  endif()

  add_library(${name}_headers INTERFACE)
  target_compile_definitions(${name}_headers INTERFACE
    $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  target_include_directories(${name}_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
  target_link_libraries(${name} INTERFACE ${name}_headers)
endfunction()

qw_juce_library(qw_juce_core juce::juce_core)
# qw_juce is made in a folder of its own: there, and only there, juce_core's
# unit is marked as not to compile.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/juce ${PROJECT_BINARY_DIR}/qw_juce)
