/*
 * Turns the server's device enumeration into a list whose entries hold copied descriptions plus
 * the server's own item, which IsBusy asks live.
 */
#include "korvan/video/ewclid/ewclid_hardware.h"

namespace korvan {

using namespace ewclid;

bool TkvsEwclidHardware::IsBusy(std::int32_t Channel) const {
    // Any result other than kOk, and a missing item, reads as not busy.
    return item_ && item_->IsChannelBusy(Channel) == kOk;
}

TkvsEwclidHardwareList::TkvsEwclidHardwareList(TkvsEwclidServer* Server,
                                               IEwclidDataSourceConfig* Config)
    : Server(Server) {
    std::shared_ptr<HardwareEnum> devices;
    if (!Config || !Succeeded(Config->EnumHardware(devices)) || !devices) return;
    std::shared_ptr<IEwclidHardwareItem> item;
    while (devices->Next(item) == kOk && item) {
        auto h = std::make_unique<TkvsEwclidHardware>();
        // A field whose read fails stays empty.
        item->GetName(h->Name);
        item->GetDescription(h->Description);
        item->GetId(h->Id);
        item->GetDriver(h->Driver);
        item->GetLocation(h->Location);
        item->GetChannelCount(h->ChannelCount);
        item->GetInputCount(h->InputCount);
        h->List = this;
        // Moved last, because the reads above still need item.
        h->item_ = std::move(item);
        Add(std::move(h));
    }
}

}  // namespace korvan
