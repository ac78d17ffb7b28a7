// The OpenCL platforms and devices, through the ICD loader when it is there.
// The loader is opened at run time, so quintora runs on a machine without it.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <dlfcn.h>

#include <iostream>
#include <vector>

#include "machine/parts.h"
#include "platform/process.h"

namespace quintora::machine {
namespace {

using GetPlatformIds = cl_int (*)(cl_uint, cl_platform_id*, cl_uint*);
using GetPlatformInfo = cl_int (*)(cl_platform_id, cl_platform_info, size_t, void*, size_t*);
using GetDeviceIds = cl_int (*)(cl_platform_id, cl_device_type, cl_uint, cl_device_id*, cl_uint*);
using GetDeviceInfo = cl_int (*)(cl_device_id, cl_device_info, size_t, void*, size_t*);

// The entry points are null until open() fills them, and one that is not found stays null. They
// may be called only after open() has returned true.
struct Loader {
    GetPlatformIds platformIds = nullptr;
    GetPlatformInfo platformInfo = nullptr;
    GetDeviceIds deviceIds = nullptr;
    GetDeviceInfo deviceInfo = nullptr;

    // The library stays loaded: platforms may keep state until the process ends.
    bool open() {
        // RTLD_NOW resolves the library's symbols here, so one that cannot be resolved fails this
        // call and not a later one; RTLD_LOCAL keeps its names out of the lookups of other
        // libraries.
        void* library = ::dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        platformIds = reinterpret_cast<GetPlatformIds>(::dlsym(library, "clGetPlatformIDs"));
        platformInfo = reinterpret_cast<GetPlatformInfo>(::dlsym(library, "clGetPlatformInfo"));
        deviceIds = reinterpret_cast<GetDeviceIds>(::dlsym(library, "clGetDeviceIDs"));
        deviceInfo = reinterpret_cast<GetDeviceInfo>(::dlsym(library, "clGetDeviceInfo"));
        return platformIds && platformInfo && deviceIds && deviceInfo;
    }
};

// Reads a text property in OpenCL's two steps: a call with size 0 asks for the length, a second
// fetches the bytes. The query argument hides whether a platform or a device is asked. A failed
// call gives "", so the entry is still listed, with an empty name.
template <class Query>
std::string textOf(Query query) {
    std::size_t size = 0;
    // The length includes the closing null: "pocl" reports 5 and is cut to 4 characters below. The
    // upper bound keeps an absurd length from a driver from turning into an allocation.
    if (query(0, nullptr, &size) != CL_SUCCESS || size == 0 || size > 65536) return {};
    std::string text(size, '\0');
    if (query(size, text.data(), nullptr) != CL_SUCCESS) return {};
    text.resize(text.find('\0'));
    return trimmed(text);
}

// The type is a set of bits, so the order of the tests decides: a device with both the GPU and the
// CPU bit is "gpu".
std::string typeName(cl_device_type type) {
    if (type & CL_DEVICE_TYPE_GPU) return "gpu";
    if (type & CL_DEVICE_TYPE_CPU) return "cpu";
    if (type & CL_DEVICE_TYPE_ACCELERATOR) return "accelerator";
    return "other";
}

nlohmann::json devicesOf(const Loader& cl, cl_platform_id platform) {
    nlohmann::json devices = nlohmann::json::array();
    cl_uint count = 0;
    // OpenCL reports a platform without devices as an error, so that case and a real failure both
    // end here as an empty list.
    if (cl.deviceIds(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS)
        return devices;
    std::vector<cl_device_id> ids(count);
    if (count == 0 ||
        cl.deviceIds(platform, CL_DEVICE_TYPE_ALL, count, ids.data(), nullptr) != CL_SUCCESS) {
        return devices;
    }
    for (cl_device_id id : ids) {
        // Stays 0 when the query below fails, which typeName turns into "other"; the device is
        // listed all the same.
        cl_device_type type = 0;
        cl.deviceInfo(id, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
        auto query = [&](cl_device_info what) {
            return textOf([&](std::size_t size, void* value, std::size_t* sizeRet) {
                return cl.deviceInfo(id, what, size, value, sizeRet);
            });
        };
        devices.push_back({{"name", query(CL_DEVICE_NAME)}, {"type", typeName(type)}});
    }
    return devices;
}

nlohmann::json platformsFound() {
    nlohmann::json platforms = nlohmann::json::array();
    Loader cl;
    cl_uint count = 0;
    // The order matters: platformIds is null until open() has succeeded. No loader, a failed count
    // and a count of zero all give an empty array, which openclPart hands on as it is, unlike the
    // null it returns for a query that broke.
    if (!cl.open() || cl.platformIds(0, nullptr, &count) != CL_SUCCESS || count == 0) {
        return platforms;
    }
    std::vector<cl_platform_id> ids(count);
    if (cl.platformIds(count, ids.data(), nullptr) != CL_SUCCESS) return platforms;
    for (cl_platform_id id : ids) {
        auto query = [&](cl_platform_info what) {
            return textOf([&](std::size_t size, void* value, std::size_t* sizeRet) {
                return cl.platformInfo(id, what, size, value, sizeRet);
            });
        };
        platforms.push_back({{"name", query(CL_PLATFORM_NAME)},
                             {"version", query(CL_PLATFORM_VERSION)},
                             {"devices", devicesOf(cl, id)}});
    }
    return platforms;
}

}  // namespace

// A driver's set-up may hang or crash, and leaves threads of its own behind
// (pocl starts one per processor): the query runs in a forked copy of us.
nlohmann::json openclPart() {
    platform::ProcessOptions options;
    options.timeLimit = std::chrono::seconds(20);
    options.outputLimit = 1 << 20;
    try {
        platform::ProcessResult r = platform::runForked(
            [] {
                // Standard output is the child's way back to the parent, which reads it as r.out.
                // Anything else printed there would spoil the JSON.
                std::cout << platformsFound().dump();
                return 0;
            },
            options);
        // A crash, a run past the time limit and a non-zero exit all become null, so the probe
        // goes on without this part.
        if (r.ending != platform::Ending::exited || r.exitStatus != 0) return nullptr;
        // With false as the last argument, bad text yields a discarded value instead of an
        // exception. That value is not an array, so the next line returns null.
        nlohmann::json platforms = nlohmann::json::parse(r.out, nullptr, false);
        return platforms.is_array() ? platforms : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace quintora::machine
