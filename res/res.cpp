#include "res/res.h"

#include "platform/resources/resources.h"

namespace vlm::res {

void Register() {
    vlm::ui::SetResourceProviders(String, Template, Icon);
}

}  // namespace vlm::res
