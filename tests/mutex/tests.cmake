# The second process of the named-mutex tests, run by the unit tests from beside them.
add_executable(mutex_holder ${CMAKE_CURRENT_LIST_DIR}/mutex_holder.cpp)
target_link_libraries(mutex_holder PRIVATE varnel_core)
varnel_warnings(mutex_holder)
varnel_shared_runtime(mutex_holder)
add_dependencies(varnel_unit_tests mutex_holder)
