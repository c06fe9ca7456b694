# Finds the Android log library (Debian: android-liblog-dev, or android-liblog-dev:armhf for
# a cross build) and provides it as the imported target android::log. Debian keeps it outside
# the default search path: the header under /usr/include/android, the library under
# /usr/lib/<multiarch>/android.
find_path(ANDROID_LOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android)
find_library(ANDROID_LOG_LIBRARY log PATH_SUFFIXES android)
if(NOT ANDROID_LOG_INCLUDE_DIR OR NOT ANDROID_LOG_LIBRARY)
  message(FATAL_ERROR
    "Android liblog not found (header: ${ANDROID_LOG_INCLUDE_DIR}, library: ${ANDROID_LOG_LIBRARY}). "
    "On Debian install android-liblog-dev (android-liblog-dev:armhf for the ARM build).")
endif()
message(STATUS "Android liblog: ${ANDROID_LOG_LIBRARY}")
add_library(android::log UNKNOWN IMPORTED)
set_target_properties(android::log PROPERTIES
  IMPORTED_LOCATION ${ANDROID_LOG_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${ANDROID_LOG_INCLUDE_DIR}
)
