# A kind of no usage: listed only for a usage mask with 256.
Usage = none
Version = 1
OutputType = KelRmaVoid
Parameters.1 = input:KelRmaVoid, note:KelRmaString
note.Default = blank
