/*
 * Sets Sending before the write, so an early TxEmpty is not overwritten.
 */
#include "df1/XmitBuffer.h"

#include "df1/COM_Port_Object.h"

namespace kv::df1 {

void XmitBuffer::Send()
{
    state_ = Sending;
    port_.WriteCOMport(bytes_.data(), count_);
}

}  // namespace kv::df1
