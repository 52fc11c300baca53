// The input layer's node factory, which the module hands to the driver layer
// (orx::SetInputFactory). A file that only hands it on includes this header,
// not the input class with its row tables.
#pragma once

class CNode;

namespace orx {

// A new input node holding no reference yet, or null when it cannot be made.
CNode* CreateInputNode() noexcept;

}  // namespace orx
