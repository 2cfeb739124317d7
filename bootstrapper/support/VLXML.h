#pragma once
// The Bootstrapper's reader of one XML document (its manifest): loads a file
// without network access, DTD loading or entity expansion, and answers XPath
// queries with nodes, node lists, text values and child maps. Misuse and
// failures are logged as FATAL records under the module "ZPM"; nothing throws.

#include <map>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

// A node of the loaded document; it lives as long as the document.
using VLNode = _xmlNode*;

// The nodes a query matched, in document order; owned by the caller, who
// gives it back with VLXML::releaseNodeList.
struct VLNodeListData {
    std::vector<VLNode> nodes;
};
using VLNodeList = VLNodeListData*;

class VLXML {
public:
    VLXML() = default;
    ~VLXML();
    VLXML(const VLXML&) = delete;
    VLXML& operator=(const VLXML&) = delete;

    // False when a document is already loaded, or the file cannot be read or
    // parsed.
    bool initWithXMLPath(const char* path);
    // True when the query ran and matched at least one node.
    bool nodeExistsXQuery(const char* query);
    // The first match, or null (logged).
    VLNode getNodeForXQuery(const char* query);
    // Every match with its count; null for no match or an error.
    VLNodeList getNodeListForXQuery(const char* query, int* count);
    VLNode getNodeAtIndexFromNodeList(VLNodeList list, int index);
    // Appends the text value of every match; false only for misuse.
    bool stringValueListForXQuery(const char* query, std::vector<std::string>& values, int* count);
    // Child name -> child text; the first child of a name wins.
    std::map<std::string, std::string> getMapFromNode(VLNode node);
    bool releaseNode(VLNode node);
    bool releaseNodeList(VLNodeList list);
    void close();

private:
    // Matches of the query; false when it failed to run.
    bool evaluate(const char* query, std::vector<VLNode>& nodes);

    _xmlDoc* document_ = nullptr;
};
