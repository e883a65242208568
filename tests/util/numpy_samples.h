#pragma once
// The folder of the NumPy-written sample files the npy and npz tests read.
#include <string>

inline const std::string NUMPY_SAMPLES = std::string(QORVALE_TEST_DATA) + "/util/";
