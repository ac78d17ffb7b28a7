#pragma once
// The one way this module includes the Khronos C++ bindings. OpenCL 1.2 is the
// target so that the queue is made with clCreateCommandQueue (the name our
// failure texts carry) and device handles are always reference-counted.
#define CL_HPP_ENABLE_EXCEPTIONS
#define CL_HPP_TARGET_OPENCL_VERSION 120
#define CL_HPP_MINIMUM_OPENCL_VERSION 120
#include <CL/opencl.hpp>
