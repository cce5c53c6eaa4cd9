# Build step: refuses an interface build made with other build settings than this build folder's,
# so the page never names other plans or another support address than the back end does.
#   cmake -DCHOSEN=<build>/build-settings.json -DBUILT=ui/dist-globals/build-settings.json
#         -DSTAMP=<file touched when they agree> -P CheckInterfaceSettings.cmake
# An interface build that recorded no settings is let through.
file(READ ${CHOSEN} chosen)
if(EXISTS ${BUILT})
  file(READ ${BUILT} built)
  string(JSON count LENGTH "${chosen}")
  math(EXPR last "${count} - 1")
  set(differ)
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${chosen}" ${i})
    string(JSON want GET "${chosen}" ${name})
    string(JSON have ERROR_VARIABLE missing GET "${built}" ${name})
    if(missing OR NOT have STREQUAL want)
      list(APPEND differ "${name} is \"${want}\" here but \"${have}\" in the interface")
    endif()
  endforeach()
  if(differ)
    list(JOIN differ "; " differ)
    message(FATAL_ERROR "The interface in ui/ was built with other build settings: ${differ}. "
      "Build it again: ./setup.sh, or npm run build in ui/.")
  endif()
endif()
file(TOUCH ${STAMP})
