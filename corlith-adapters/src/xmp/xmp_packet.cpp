// The XMP packet around the attributes: the packet wrapper, the x:xmpmeta and rdf:RDF elements and
// one rdf:Description that declares the three namespaces the attributes use.
#include "xmp/xmp_mapping.hpp"
#include "xmp/xmp_writer.hpp"

namespace corlith::xmp {

std::string xmp_packet(std::span<const Attribute> attrs) {
    std::string doc;
    doc.reserve(1024);
    doc += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    doc += "<x:xmpmeta xmlns:x=\"";
    doc += kMetaNamespace;
    doc += "\">\n <rdf:RDF xmlns:rdf=\"";
    doc += kRdfNamespace;
    doc += "\">\n  <rdf:Description rdf:about=\"\"\n    xmlns:crs=\"";
    doc += kCrsNamespace;
    doc += "\"\n    xmlns:xmp=\"";
    doc += kXmpNamespace;
    doc += "\"\n    xmlns:dc=\"";
    doc += kDcNamespace;
    doc += "\"\n";
    for (const auto& [name, value] : attrs) {
        doc += "    ";
        doc += xml_escape(name);
        doc += "=\"";
        doc += xml_escape_value(value);
        doc += "\"\n";
    }
    doc += "  />\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";
    return doc;
}

}  // namespace corlith::xmp
