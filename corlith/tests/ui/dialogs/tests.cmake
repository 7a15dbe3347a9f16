# The publish dialog and the Drive folder picker against the fake core; the request texts as
# tables of cases.
corlith_qt_test(corlith_publish_dialog_test SOURCES ui/dialogs/publish_dialog_test.cpp)
corlith_qt_test(corlith_drive_folder_picker_test SOURCES ui/dialogs/drive_folder_picker_test.cpp)

# Against the real core library of this tree, on a private session bus with a fresh Secret Service
# (as the account tests run); the dialogs are saved as screenshots.
corlith_qt_test(corlith_publish_real_core_test SOURCES ui/dialogs/publish_real_core_test.cpp
  LIBS velquin_image_fixtures
  WRAPPER ${CMAKE_SOURCE_DIR}/corlith-adapters/tests/oauth/with_secret_service.sh
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/corlith-adapters/tests/oauth/lsan.supp:print_suppressions=0")
if(VELQUIN_OAUTH_CLIENT_ID)
  set(publish_has_client_id 1)
else()
  set(publish_has_client_id 0)
endif()
target_compile_definitions(corlith_publish_real_core_test PRIVATE CORE_LIBRARY_DIR="$<TARGET_FILE_DIR:corlith_ffi>"
  SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots" VELQUIN_HAS_OAUTH_CLIENT_ID=${publish_has_client_id})
add_dependencies(corlith_publish_real_core_test corlith_ffi)
set_tests_properties(corlith_publish_real_core_test PROPERTIES TIMEOUT 600)

# The output dialogs: batch export against the fake core, and against the real core library of
# this tree writing into temporary folders.
corlith_qt_test(corlith_export_dialog_test SOURCES ui/dialogs/export_dialog_test.cpp)
corlith_qt_test(corlith_export_dialog_real_core_test SOURCES ui/dialogs/export_dialog_real_core_test.cpp
  LIBS velquin_image_fixtures)
target_compile_definitions(corlith_export_dialog_real_core_test PRIVATE CORE_LIBRARY_DIR="$<TARGET_FILE_DIR:corlith_ffi>"
  SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_dependencies(corlith_export_dialog_real_core_test corlith_ffi)
set_tests_properties(corlith_export_dialog_real_core_test PROPERTIES TIMEOUT 600)

# Against the real core library of this tree pointed by its services file at scripted accounts,
# Photos and Drive services on 127.0.0.1 (TLS under the test's own CA), on a private Secret Service.
corlith_qt_test(corlith_publish_loopback_test SOURCES ui/dialogs/publish_loopback_test.cpp
  LIBS velquin_image_fixtures corlith_net_test_support
  WRAPPER ${CMAKE_SOURCE_DIR}/corlith-adapters/tests/oauth/with_secret_service.sh
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/corlith-adapters/tests/oauth/lsan.supp:print_suppressions=0")
target_compile_definitions(corlith_publish_loopback_test PRIVATE CORE_LIBRARY_DIR="$<TARGET_FILE_DIR:corlith_ffi>"
  SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots" VELQUIN_HAS_OAUTH_CLIENT_ID=${publish_has_client_id})
add_dependencies(corlith_publish_loopback_test corlith_ffi)
set_tests_properties(corlith_publish_loopback_test PROPERTIES TIMEOUT 600)
