# Shared files under load: the soak copies soak_worker.exe into a folder of its
# own (the workers' installation folder, where master.xml changes under them).
varnel_helper_executable(soak_worker ${CMAKE_CURRENT_LIST_DIR}/SoakWorker.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestSupport.cpp)
target_include_directories(soak_worker PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
# A short pass; scripts/soak runs long ones.
varnel_add_wine_test(soak soak_worker soak 5 3)
