/*
 * Writes, reads, sizes and prints the two nested records that describe a device at session start.
 * A LocationInfo holds an array of ApplicationInfo and each of those an array of FolderInfo, so a
 * call on a location passes down through its array. In both classes write and read go through the
 * fields in one shared order, and getSize adds up the same fields, so a change to one of the three
 * has to be made in the other two.
 */
#include "LocationInfo.h"

ApplicationInfo::ApplicationInfo() : m_clientApplicationId("", 1), m_description("", 1) {}

// Both texts are built in form 1, and only the low eight bits of needsConfiguration are kept: 1
// stays 1, while 256 becomes 0 and getNeedsConfiguration then gives false.
ApplicationInfo::ApplicationInfo(const std::string& clientApplicationId, const std::string& description,
                                 int needsConfiguration)
    : m_clientApplicationId(clientApplicationId, 1),
      m_description(description, 1),
      m_needsConfiguration(static_cast<unsigned char>(needsConfiguration))
{
}

int ApplicationInfo::getSize() const
{
    // The lone 1 is the needsConfiguration byte. The parts are summed as size_t and go through
    // CheckedSize before becoming an int.
    return CheckedSize(static_cast<size_t>(m_clientApplicationId.getSize()) +
                       static_cast<size_t>(m_description.getSize()) + 1 +
                       static_cast<size_t>(m_folderInfos.getSize()));
}

void ApplicationInfo::write(CMGOutputStream& out) const
{
    m_clientApplicationId.write(out);
    m_description.write(out);
    m_needsConfiguration.write(out);
    m_folderInfos.write(out);
}

void ApplicationInfo::read(CMGInputStream& in)
{
    m_clientApplicationId.read(in);
    m_description.read(in);
    m_needsConfiguration.read(in);
    m_folderInfos.read(in);
}

std::string ApplicationInfo::toString() const
{
    return "[ ApplicationInfo:\nclientApplicationId = " + m_clientApplicationId.getString() +
           ",\ndescription = " + m_description.getString() +
           ",\nneedsConfiguration = " + m_needsConfiguration.toString() +
           ",\nfolderInfos = " + m_folderInfos.toString() + "\n/ ApplicationInfo ]";
}

LocationInfo::LocationInfo() : m_clientLocationId("", 1), m_clientDescription("", 1) {}

LocationInfo::LocationInfo(int locationType, const std::string& clientLocationId,
                           const std::string& clientDescription, int needsConfiguration)
    : m_locationType(static_cast<unsigned char>(locationType)),
      m_clientLocationId(clientLocationId, 1),
      m_clientDescription(clientDescription, 1),
      m_needsConfiguration(static_cast<unsigned char>(needsConfiguration))
{
}

int LocationInfo::getSize() const
{
    // One byte for the location type and one for needsConfiguration; the rest depends on the texts
    // and the array.
    return CheckedSize(1 + static_cast<size_t>(m_clientLocationId.getSize()) +
                       static_cast<size_t>(m_clientDescription.getSize()) + 1 +
                       static_cast<size_t>(m_applicationInfos.getSize()));
}

void LocationInfo::write(CMGOutputStream& out) const
{
    m_locationType.write(out);
    m_clientLocationId.write(out);
    m_clientDescription.write(out);
    m_needsConfiguration.write(out);
    m_applicationInfos.write(out);
}

void LocationInfo::read(CMGInputStream& in)
{
    m_locationType.read(in);
    m_clientLocationId.read(in);
    m_clientDescription.read(in);
    m_needsConfiguration.read(in);
    m_applicationInfos.read(in);
}

std::string LocationInfo::toString() const
{
    return "[ LocationInfo: locationType = " + m_locationType.toString() +
           ",\nclientLocationId = " + m_clientLocationId.getString() +
           ",\nclientDescription = " + m_clientDescription.getString() +
           ",\nneedsConfiguration = " + m_needsConfiguration.toString() +
           ",\napplicationInfos = " + m_applicationInfos.toString() + ",\n/ LocationInfo ]";
}
