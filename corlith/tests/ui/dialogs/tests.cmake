# The publish dialog and the Drive folder picker against the fake core; the request texts as
# tables of cases.
corlith_qt_test(corlith_publish_dialog_test SOURCES ui/dialogs/publish_dialog_test.cpp)
