#pragma once
// Whether a document reader requires what it asks for. A required element,
// attribute or TLV that is absent raises an error naming it; an optional one
// yields a stand-in carrying the default.
enum class TPresence : bool { Required, Optional };

inline constexpr TPresence kRequired = TPresence::Required;
inline constexpr TPresence kOptional = TPresence::Optional;
