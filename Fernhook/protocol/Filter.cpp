/*
 * Moves a folder's filter between memory and the stream as three single bytes followed by the
 * counted property list, a layout that write, read and getSize must keep in step.
 */
#include "Filter.h"

#include "DateVariant.h"

Filter::Filter() : m_filterType(255), m_properties(0) {}

void Filter::setProperties(std::vector<std::unique_ptr<CVariant>> properties)
{
    m_properties.clear();
    for (std::unique_ptr<CVariant>& property : properties) {
        // The list dereferences its elements when it is copied, sized, written or printed, so an
        // empty pointer must not get in.
        if (property)
            m_properties.add(std::move(property));
    }
}

int64_t Filter::getPropertyAsDate(size_t i) const
{
    // The bounds test has to come first, and the type test is what makes the cast below valid.
    if (i >= m_properties.size() || m_properties[i]->getType() != VariantType::Date)
        return 0;
    return static_cast<const CDateVariant&>(*m_properties[i]).getTime();
}

int Filter::getSize() const
{
    return CheckedSize(3 + static_cast<size_t>(m_properties.getSize()));
}

void Filter::write(CMGOutputStream& out) const
{
    m_removeFromServer.write(out);
    m_removeFromClient.write(out);
    m_filterType.write(out);
    m_properties.write(out);
}

void Filter::read(CMGInputStream& in)
{
    m_removeFromServer.read(in);
    m_removeFromClient.read(in);
    m_filterType.read(in);
    m_properties.read(in);
}

std::string Filter::toString() const
{
    return "[ Filter:\nremoveFromServer = " + m_removeFromServer.toString() +
           ",\nremoveFromClient = " + m_removeFromClient.toString() +
           ",\nfilterType = " + m_filterType.toString() + ",\nproperties = " + m_properties.toString() +
           "\n/ Filter ]";
}
