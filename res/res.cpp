/*
 * Gives platform/ui the three lookup functions themselves; no resource is read here.
 */
#include "res/res.h"

#include "platform/ui/resources.h"

namespace vlm::res {

void Register() {
    vlm::ui::SetResourceProviders(String, Template, Icon);
}

}  // namespace vlm::res
