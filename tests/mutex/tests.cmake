# The second process of the named-mutex tests, run by the unit tests from beside them.
varnel_helper_executable(mutex_holder ${CMAKE_CURRENT_LIST_DIR}/mutex_holder.cpp)
add_dependencies(varnel_unit_tests mutex_holder)
