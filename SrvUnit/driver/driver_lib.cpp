// Loading, starting and registering one driver library.
#include "SrvUnit/driver/driver_lib.h"

#include <cstring>

#include "SrvUnit/service/log.h"
#include "SrvUnit/service/service_binding.h"
#include "SrvUnit/service/version.h"
#include "foundation/file.h"
#include "foundation/text.h"

// Takes one driver library from file to registered sub-unit and back. Load works in a fixed order:
// load the file, bind the entry points, check the required ones, start the driver, then register
// it with the name and type it reports. The new id goes to the driver and into subUnitId only
// after registration succeeds. Unload is also Load's first step, so a slot can be loaded again.
int32_t MDriverLib::Load(const std::string& path, DataCallback callback) {
  Unload();
  int32_t result = library_.Load(path);
  if (result < 0) {
    // The loader's own reason: a missing file, a file that is not a loadable
    // library and a missing dependency each read as what they are.
    LogError(0, "<MDriverIO>装载动态连接库%s发生错误[%s]", path.c_str(),
             library_.FailureText(result).c_str());
    return -1;
  }

  Bind([this](const char* name) { return library_.Find(name); });
  if (!HasRequired()) {
    // Collected before Unload, which clears the entry points; afterwards all six required names
    // would read as missing.
    const std::string missing = MissingRequired();
    Unload();
    LogError(0, "<MDriverIO>映射动态连接库函数失败[没有匹配的函数]：%s中没有%s", path.c_str(),
             missing.c_str());
    return -2;
  }

  // Hands the driver its data callback, so frames may arrive from beginWork onwards, before
  // registration is done.
  DriverContext context{callback, &WriteLog, &FormatPrint, &FormatPrintLn};
  uint8_t startByte = 0;
  if (beginWork(&context, &startByte) < 0) {
    Unload();
    LogError(0, "<MDriverIO>初始化驱动发生错误");
    return -3;
  }

  // The last four entry points are optional: a driver without them is
  // registered with what it offers.
  if (getDrvControlClass != nullptr) getDrvControlClass(&control);
  DriverInfo info;
  // A driver without getDrvinfo is then registered with an empty name and type 0 instead of
  // leftover stack bytes.
  std::memset(&info, 0, sizeof info);
  if (getDrvinfo != nullptr) getDrvinfo(&info);
  const uint32_t driverVersion = getDllVersion != nullptr ? getDllVersion() : 0;

  UnitRegInfo unit;
  std::memset(&unit, 0, sizeof unit);
  CopyField(unit.name, sizeof unit.name, FieldText(info.name, sizeof info.name).c_str());
  unit.unitType = info.unitType;
  unit.handler = control;
  CopyField(unit.description, sizeof unit.description,
            FieldText(info.description, sizeof info.description).c_str());
  CopyField(unit.executable, sizeof unit.executable, MFile::FileNameOf(path).c_str());

  const std::string name = FieldText(info.name, sizeof info.name);
  uint8_t id[4] = {};
  result = g_Service.registerSrvUnit(&unit, id);
  // The id arrives low byte first: bytes 0x34, 0x12 give 0x1234. It is built before the result is
  // checked because the failure branch reports it too.
  const uint16_t newId = static_cast<uint16_t>(id[0] | (id[1] << 8));
  if (result < 0) {
    g_Service.reportServiceStatus(GetUnitId(), 0);
    g_Service.reportServiceStatus(newId, 0);
    LogError(0, "<ZarniDcd V%2.2f B%03d >注册流驱动[%s V%2.2f B%03d ]失败,失败码[% d]",
             VersionNumber(kProgramVersion), BuildNumber(kProgramVersion), name.c_str(),
             VersionNumber(driverVersion), BuildNumber(driverVersion), result);
    return -1;
  }
  LogInfo(0, "<ZarniDcd V%2.2f B%03d >启动流驱动[%s V%2.2f B%03d ]成功",
          VersionNumber(kProgramVersion), BuildNumber(kProgramVersion), name.c_str(),
          VersionNumber(driverVersion), BuildNumber(driverVersion));
  if (putDrvUnitCode != nullptr) putDrvUnitCode(newId);
  subUnitId = newId;
  g_Service.reportServiceStatus(GetUnitId(), 1);
  return result;
}

std::string MDriverLib::MissingRequired() {
  std::string names;
  int index = 0;
  ForEach([&](auto& entry, const char* name) {
    // The increment comes first so that bound entries are counted as well; index then is the
    // position in ForEach's order, where the required entries must stay the first six.
    if (index++ < kRequiredEntryPoints && entry == nullptr) {
      if (!names.empty()) names += ", ";
      names += name;
    }
  });
  return names;
}

void MDriverLib::ReportOversizedFrame(uint8_t kind, int32_t length) {
  LogError(0, "<MDriverIO>驱动数据帧[类型%d]长度[%d]超过缓冲区长度[%d]", kind, length,
           static_cast<int>(kPulledFrameBufferSize));
}

void MDriverLib::Unload() {
  // Must run while the library is still mapped. The pointer is null on an empty slot, and the next
  // line clears it, so a second Unload does not end the driver twice.
  if (endWork != nullptr) endWork();
  // Only the entry points are reset, through the base class; cleared before the library goes, they
  // do not point into unmapped code.
  static_cast<DriverEntryPoints&>(*this) = DriverEntryPoints{};
  control = nullptr;
  subUnitId = 0;
  library_.Unload();
}
