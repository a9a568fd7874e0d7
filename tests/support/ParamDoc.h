#pragma once
// Parameter documents for tests and benchmarks that talk to the engine or
// the server directly (they do not link the business client, whose
// TXMLOperator the product uses): root element `root` with the attributes
// in order, built through the DOM.

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include <initializer_list>
#include <sstream>
#include <utility>

namespace kt::test {

inline QByteArray paramDoc(std::initializer_list<std::pair<const char *, QString>> attrs, const char *root = "param")
{
    pugi::xml_document d;
    pugi::xml_node r = d.append_child(root);
    for (const auto &a : attrs)
        r.append_attribute(a.first).set_value(a.second.toUtf8().constData());
    std::ostringstream out;
    d.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return QByteArray::fromStdString(out.str());
}

}  // namespace kt::test
