#pragma once

// A test's own empty folder for model files, with the model cache emptied before and after.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/model/model.h"

namespace engine::test {

class ModelFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("qor_model_" + std::string(info->test_suite_name()) + "_" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    clear_model_cache();
  }
  void TearDown() override {
    clear_model_cache();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
};

}  // namespace engine::test
