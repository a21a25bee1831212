#pragma once

#include "tvq/client/client.hpp"

// The road of what arrives: node events, then connections becoming sessions, then the messages in them.
namespace tvq {

/// Handles all that the node has to report (node_events.cpp).
void pump_node_events(Client& client, Instant now);

/// Admits the connections that peers have confirmed, and starts those that win their place (establishment.cpp).
void advance_sessions(Client& client, Instant now);

/// Sends the notice that we have verified the peer, if one waits and the peer is in session (people.cpp).
void send_attestation(Client& client, const IdentityKey& peer);

/// Hands what a stream carried to its reader (dispatch.cpp).
void dispatch_frames(Client& client, Instant now, std::vector<Frame> frames);

/// Handles one message from a contact that is neither blocked nor revoked. Every refusal is silent (dispatch.cpp).
void dispatch_peer_message(Client& client, Instant now, const IdentityKey& peer, const PeerMessage& message);

/// The message in an envelope from a contact, wherever it came from (dispatch.cpp).
[[nodiscard]] std::optional<PeerMessage> open_envelope(Client& client, Instant now, const IdentityKey& peer,
                                                       const msg::RatchetMessage& envelope);

/// Peels a packet, and handles the message that it completes, if any (detours/arrivals.cpp).
void dispatch_onion_packet(Client& client, Instant now, ByteView packet);

/// Notes a deposit as made, or handles the mail that was fetched (detours/arrivals.cpp).
void dispatch_mailbox_answer(Client& client, Instant now, const node::MailboxAnswer& answer);

}  // namespace tvq
