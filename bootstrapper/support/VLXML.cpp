/*
 * Loads one XML file into a libxml2 tree and answers XPath queries on it with nodes, node lists,
 * texts or name-to-text maps. initWithXMLPath must succeed before any query; until then queries
 * log a fatal record and return an empty result. The queries all run through evaluate, which tells
 * a failed query from one without matches. Nodes handed out point into the tree and last until
 * close() or destruction, whereas a node list is a separate object that the caller releases.
 */
#include "bootstrapper/support/VLXML.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "bootstrapper/support/FileLogger.h"

namespace {

constexpr const char* kModule = "ZPM";

// Entities stay unexpanded (no XML_PARSE_NOENT), no DTD is loaded and nothing
// is fetched; blank text between elements is dropped, as a tidied document
// would have it.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// xmlNodeGetContent returns an allocated copy, for an element the joined text of all its
// descendants, which must be freed here. No content becomes an empty string.
std::string TextOf(xmlNodePtr node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

void NotInitialized()
{
    FileLogger::fatal(FileLogger::instance(), kModule, "Error Description : XML Not initialized");
}

}  // namespace

VLXML::~VLXML()
{
    close();
}

// Frees the whole tree, so nodes handed out earlier, and the entries of lists still held, dangle
// afterwards. Resetting the pointer makes a second call harmless and lets initWithXMLPath be used
// again.
void VLXML::close()
{
    if (document_) {
        xmlFreeDoc(document_);
        document_ = nullptr;
    }
}

// An object holds one document at a time: loading another needs close() first. A failed load
// leaves document_ null, so it can be retried directly.
bool VLXML::initWithXMLPath(const char* path)
{
    FileLogger* log = FileLogger::instance();
    if (document_) {
        FileLogger::fatal(log, kModule, "Error Description : XML is already initialized, tring to initilize again.");
        return false;
    }
    if (!path) {
        FileLogger::fatal(log, kModule, "Error Description : initWithXMLPath NULL ARGS");
        return false;
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        return false;
    document_ = xmlCtxtReadFile(context, path, nullptr, kParseOptions);
    if (!document_) {
        // The error record belongs to the parser context, so it has to be logged before the
        // context is freed. The parse options only silence libxml2's own printing; the error is
        // still recorded.
        const xmlError* error = xmlCtxtGetLastError(context);
        const char* description = error && error->message ? error->message : "unknown error";
        // Separates a file that could not be read from one that was read but did not parse.
        if (error && error->domain == XML_FROM_IO) {
            FileLogger::fatal(log, kModule, "ERROR invalid xml file path. Could not read data from path %s", path);
        } else {
            FileLogger::fatal(log, kModule, "Error in initWithXMLPath %s", path);
        }
        FileLogger::fatal(log, kModule, "Error Description %s", description);
    }
    xmlFreeParserCtxt(context);
    return document_ != nullptr;
}

// Needs a loaded document, which its callers check. Matches are appended to `nodes`. True means
// the query ran and yielded a node set, possibly an empty one; a malformed query, or one such as
// "count(//a)" that yields a number, gives false.
bool VLXML::evaluate(const char* query, std::vector<VLNode>& nodes)
{
    xmlXPathContextPtr context = xmlXPathNewContext(document_);
    if (!context)
        return false;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(query), context);
    bool ok = result != nullptr;
    // libxml2 may represent an empty node set by a null nodesetval; that case skips both branches
    // and stays a success.
    if (result && result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            nodes.push_back(result->nodesetval->nodeTab[i]);
    } else if (result && result->type != XPATH_NODESET) {
        ok = false;  // a number or text answers no node query
    }
    // Releases the result and its array but not the document's elements, attributes and text
    // nodes, so the pointers copied out to them remain usable.
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return ok;
}

// The quiet way to probe for an optional node: neither a missing match nor an invalid query is
// logged, and both give false.
bool VLXML::nodeExistsXQuery(const char* query)
{
    FileLogger* log = FileLogger::instance();
    if (!query) {
        FileLogger::fatal(log, kModule, "Error Description : nodeExistsXQuery NULL ARGS");
        return false;
    }
    if (!document_) {
        NotInitialized();
        FileLogger::fatal(log, kModule, "Error in nodeExistsXQuery %s", query);
        return false;
    }
    std::vector<VLNode> nodes;
    return evaluate(query, nodes) && !nodes.empty();
}

// Expects a match and logs two fatal records when there is none, the second telling an absent node
// from a bad query. With several matches the first of the set is returned.
VLNode VLXML::getNodeForXQuery(const char* query)
{
    FileLogger* log = FileLogger::instance();
    if (!query) {
        FileLogger::fatal(log, kModule, "Error Description : getNodeForXQuery NULL ARGS");
        return nullptr;
    }
    if (!document_) {
        NotInitialized();
        FileLogger::fatal(log, kModule, "Error in getNodeForXQuery %s", query);
        return nullptr;
    }
    std::vector<VLNode> nodes;
    const bool ran = evaluate(query, nodes);
    if (ran && !nodes.empty())
        return nodes.front();
    FileLogger::fatal(log, kModule, "Error in getNodeForXQuery %s", query);
    FileLogger::fatal(log, kModule, "Error %s in getNodeForXQuery %s", ran ? "no match" : "invalid query", query);
    return nullptr;
}

// The caller owns the returned list and must pass it to releaseNodeList. No match gives null
// without a log record, and `count` is written only when a list is returned, so test the pointer
// before reading the count.
VLNodeList VLXML::getNodeListForXQuery(const char* query, int* count)
{
    FileLogger* log = FileLogger::instance();
    if (!query || !count) {
        FileLogger::fatal(log, kModule, "Error Description : getNodeListForXQuery NULL ARGS");
        return nullptr;
    }
    if (!document_) {
        NotInitialized();
        FileLogger::fatal(log, kModule, "Error in getNodeListForXQuery %s", query);
        return nullptr;
    }
    auto list = new VLNodeListData;
    if (!evaluate(query, list->nodes)) {
        FileLogger::fatal(log, kModule, "Error in getNodeListForXQuery %s", query);
        delete list;
        return nullptr;
    }
    if (list->nodes.empty()) {
        delete list;
        return nullptr;
    }
    *count = static_cast<int>(list->nodes.size());
    return list;
}

VLNode VLXML::getNodeAtIndexFromNodeList(VLNodeList list, int index)
{
    FileLogger* log = FileLogger::instance();
    if (!document_) {
        NotInitialized();
        FileLogger::fatal(log, kModule, "Error in getNodeAtIndexFromNodeList index %d list %s", index,
                          list ? "(nodes)" : "(null)");
        return nullptr;
    }
    if (!list) {
        FileLogger::fatal(log, kModule, "Error in getNodeAtIndexFromNodeList VLNodeList is NULL");
        return nullptr;
    }
    // Valid indexes run from 0 to size - 1: a list of 3 nodes accepts 0, 1 and 2.
    if (index < 0 || static_cast<std::size_t>(index) >= list->nodes.size()) {
        FileLogger::fatal(log, kModule, "Error in getNodeAtIndexFromNodeList invalid index %d", index);
        return nullptr;
    }
    return list->nodes[static_cast<std::size_t>(index)];
}

// Once a document is loaded this returns true even for an invalid query, which is treated as
// having no matches; the count or the values must be checked instead.
bool VLXML::stringValueListForXQuery(const char* query, std::vector<std::string>& values, int* count)
{
    if (!query) {
        FileLogger::fatal(FileLogger::instance(), kModule, "Error Description : stringValueListForXQuery NULL ARGS");
        return false;
    }
    if (!document_) {
        NotInitialized();
        return false;
    }
    std::vector<VLNode> nodes;
    if (!evaluate(query, nodes))
        nodes.clear();
    // Counts this query's matches only, while the texts are appended: 3 matches added to a vector
    // of 2 give a count of 3 and a size of 5.
    if (count)
        *count = static_cast<int>(nodes.size());
    for (VLNode node : nodes)
        values.push_back(TextOf(node));
    return true;
}

std::map<std::string, std::string> VLXML::getMapFromNode(VLNode node)
{
    std::map<std::string, std::string> map;
    if (!document_) {
        NotInitialized();
        FileLogger::fatal(FileLogger::instance(), kModule, "Error in getMapFromNode");
        return map;
    }
    if (!node)
        return map;
    // Takes direct children only, and attributes are not included. Children a=1, b=2, a=3 give a=1
    // and b=2; a child with elements of its own is flattened to their joined text. Non-element
    // children enter as well, under libxml2's names for them, such as "text".
    for (xmlNodePtr child = node->children; child; child = child->next) {
        const std::string name = child->name ? reinterpret_cast<const char*>(child->name) : "";
        map.emplace(name, TextOf(child));  // emplace keeps the first value of a name
    }
    return map;
}

bool VLXML::releaseNode(VLNode)
{
    return true;  // nodes belong to the document
}

// Deletes just the list: nodes taken from it stay valid as long as the document does. Null is
// accepted, but a list may be released only once.
bool VLXML::releaseNodeList(VLNodeList list)
{
    delete list;
    return true;
}
